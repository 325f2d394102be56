#pragma once
// Who a client connecting to a service is. The room service and the chat
// service ask an authenticator when a client connects: the client presents a
// token (the signed-in account's session; empty for a guest) and the
// authenticator answers the user id the service knows it by from then on.
// A guest gets an id the service makes itself; a service without an
// authenticator treats every client as a guest. Nicknames are display names
// only: no service takes a user id from what a client says it is.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelt {

struct AuthAnswer {
  bool accepted = false;
  std::string userId;  // when accepted: never empty
  std::string reason;  // when refused: why (the service logs it)
  // The account behind the user id when the authenticator knows one (the
  // server credits match results to it); empty otherwise.
  std::string accountId;
};

class ServiceAuthenticator {
 public:
  virtual ~ServiceAuthenticator() = default;
  // Calls `done` exactly once, now or later. `done` may be called from any
  // thread; the service applies the answer in its own next step.
  virtual void Authenticate(const std::string& token, std::function<void(AuthAnswer)> done) = 0;
};

// A guest's service-made id: the letters, digits, '_' and blanks of the
// nickname (at most 16 of them, "guest" when none are left), '#' and a
// number the service counts up. Account nicks hold no '#', so a guest id
// never names an account.
std::string GuestUserId(std::string_view nickName, uint64_t number);

// Answers a service waits for, handed over from whatever thread the
// authenticator answers on. Services keep it in a shared_ptr and give the
// authenticator's callbacks a weak one, so a late answer to a service that
// is gone is dropped.
template <class Key>
class AuthInbox {
 public:
  void Put(Key key, AuthAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.emplace_back(std::move(key), std::move(answer));
  }
  std::vector<std::pair<Key, AuthAnswer>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(answers_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Key, AuthAnswer>> answers_;
};

}  // namespace Kelt

#pragma once
// The room and chat services' authenticator (platform/net/authenticator.h)
// against the account server: the token a client presents is a sign-in
// session, the server answers whose it is (RequestUser type "4"), and the
// account's nick becomes the client's user id (account nicks are unique and
// are the names friends and private messages use). The requests go out from
// a host device that has the account settings, and their answers are read
// in its frames.

#include "platform/engine/device.h"
#include "platform/net/authenticator.h"
#include "platform/web/web.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kelt {

class qn_SessionAuthenticator final : public ServiceAuthenticator, public DeviceService {
 public:
  // The authenticator of `host` (made on first use); it lives as long as the device.
  static qn_SessionAuthenticator& Attach(Device& host);
  explicit qn_SessionAuthenticator(Device& host) : host_(host) {}

  void Authenticate(const std::string& token, std::function<void(AuthAnswer)> done) override;
  size_t pendingCount() const { return pending_.size(); }
  // The reply of RequestUser type "4" read: the nick as the user id, or why not.
  static AuthAnswer ReadReply(bool transportFailed, const std::string& body);

  void OnFrame(float dt) override;

 private:
  struct Pending {
    std::shared_ptr<WebRequest> request;
    std::function<void(AuthAnswer)> done;
  };
  Device& host_;
  std::vector<Pending> pending_;
};

}  // namespace Kelt

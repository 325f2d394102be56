/*
 * Turns session tokens into user ids by asking the account server. Authenticate sends a request
 * and queues it with its callback; OnFrame polls the queue and gives each finished request's
 * callback the answer that ReadReply makes of it. Without account settings the refusal is
 * delivered at once, inside Authenticate.
 */
#include "accounts/qn_SessionAuthenticator.h"

#include "accounts/PortaReply.h"
#include "accounts/PortaRequests.h"
#include "accounts/qn_PortaProDataBase.h"
#include "accounts/qn_PortaWebRequest.h"

#include <utility>

namespace Kelt {

qn_SessionAuthenticator& qn_SessionAuthenticator::Attach(Device& host) {
  if (auto* a = host.GetService<qn_SessionAuthenticator>()) return *a;
  return host.AddService<qn_SessionAuthenticator>(host);
}

void qn_SessionAuthenticator::Authenticate(const std::string& token, std::function<void(AuthAnswer)> done) {
  DeviceScope scope(host_);
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!data) return done({false, {}, "no account settings to ask the account server", {}});
  Porta::WhoseSessionRequest r;
  r.session = token;
  auto request = qn_PortaWebRequest::Make(*data, r);
  request->Send();
  pending_.push_back({std::move(request), std::move(done)});
}

AuthAnswer qn_SessionAuthenticator::ReadReply(bool transportFailed, const std::string& body) {
  if (transportFailed) return {false, {}, "the account server did not answer", {}};
  std::vector<std::string> f = Porta::SplitFields(body, '|');
  // A good reply has exactly five fields: "success|42|x|Ann|y" gives the user id "Ann" and passes
  // "42" on as the last member. A body that starts with "denied" becomes the reason itself.
  if (f.size() != 5 || f[0] != "success") return {false, {}, body.rfind("denied", 0) == 0 ? body : "unreadable reply", {}};
  if (f[3].empty()) return {false, {}, "the account has no nick", {}};
  if (f[1].empty() || f[1].find_first_not_of("0123456789") != std::string::npos)
    return {false, {}, "unreadable reply", {}};
  return {true, f[3], {}, f[1]};
}

void qn_SessionAuthenticator::OnFrame(float) {
  // Answers run outside the list: a callback may ask again.
  std::vector<Pending> finished;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->request->IsDone()) {
      finished.push_back(std::move(*it));
      // erase returns the next element, so the iterator is advanced only in the other branch.
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (Pending& p : finished)
    p.done(ReadReply(p.request->isNetworkError() || p.request->isHttpError(), p.request->text()));
}

}  // namespace Kelt

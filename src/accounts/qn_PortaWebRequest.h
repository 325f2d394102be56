#pragma once
// Posts an account form from a routine on its host component and hands the
// classified result to a callback on the main loop.
#include <functional>
#include <string>

#include "accounts/PortaResult.h"
#include "accounts/qn_PortaProDataBase.h"
#include "platform/engine/component.h"
#include "platform/web/web.h"

namespace Kelt {

class qn_PortaWebRequest {
 public:
  explicit qn_PortaWebRequest(Component& host) : host_(&host) {}

  // The request is released once the callback has run. With no host left
  // (destroyed), nothing is sent.
  RoutineHandle POST(std::string uri, WebForm postData, std::function<void(PortaResult)> callback = {});
  RoutineHandle GET(std::string uri, std::function<void(PortaResult)> callback = {});

  // A typed request (PortaRequests.h) to its script, signed with the
  // settings' secret and bounded by their request time-out.
  template <class R>
  RoutineHandle Send(qn_PortaProDataBase& data, const R& request, std::function<void(PortaResult)> callback = {}) {
    timeout = data.RequestTimeout;
    return POST(data.GetUrl(R::kScript), request.ToForm(data.SecretKey), std::move(callback));
  }

  // A request to send and await inside a routine, with the settings' URL,
  // secret and time-out:  auto r = qn_PortaWebRequest::Make(data, req); r->Send(); co_await r;
  template <class R>
  static std::shared_ptr<WebRequest> Make(qn_PortaProDataBase& data, const R& request) {
    auto r = WebRequest::Post(data.GetUrl(R::kScript), request.ToForm(data.SecretKey));
    r->timeout = data.RequestTimeout;
    return r;
  }
  static std::shared_ptr<WebRequest> MakeGet(qn_PortaProDataBase& data, qn_PortaProDataBase::URLType script) {
    auto r = WebRequest::Get(data.GetUrl(script));
    r->timeout = data.RequestTimeout;
    return r;
  }

  // Time-out of the whole exchange of the requests this object sends, in
  // seconds (0 = none). A time-out is a transport error.
  float timeout = qn_PortaProDataBase::kDefaultRequestTimeout;

 private:
  RoutineHandle Start(std::shared_ptr<WebRequest> request, std::function<void(PortaResult)> callback);
  Ref<Component> host_;
};

}  // namespace Kelt

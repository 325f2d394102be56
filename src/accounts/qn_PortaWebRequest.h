#pragma once
// Posts an account form from a routine on its host component and hands the
// classified result to a callback on the main loop.
#include <functional>
#include <string>

#include "accounts/PortaResult.h"
#include "platform/engine/component.h"
#include "platform/web/web.h"

namespace Kelt {

class qn_PortaWebRequest {
 public:
  explicit qn_PortaWebRequest(Component& host) : host_(&host) {}

  // The request is released once the callback has run. With no host left
  // (destroyed), nothing is sent.
  RoutineHandle POST(std::string uri, WebForm postData, std::function<void(PortaResult)> callback = {});

  // Transfer time-out of the requests this object sends, in seconds.
  float timeout = WebRequest::kDefaultTimeout;

 private:
  Ref<Component> host_;
};

}  // namespace Kelt

#include "accounts/qn_PortaWebRequest.h"

namespace Kelt {
namespace {

Routine PostRoutine(std::string uri, WebForm form, float timeout, std::function<void(PortaResult)> callback) {
  auto request = WebRequest::Post(std::move(uri), form);
  request->timeout = timeout;
  request->Send();
  co_await request;
  PortaResult result(request);
  if (callback) callback(result);
}

}  // namespace

RoutineHandle qn_PortaWebRequest::POST(std::string uri, WebForm postData, std::function<void(PortaResult)> callback) {
  Component* host = host_.get();
  if (!host) return {};
  return host->StartCoroutine(PostRoutine(std::move(uri), std::move(postData), timeout, std::move(callback)));
}

}  // namespace Kelt

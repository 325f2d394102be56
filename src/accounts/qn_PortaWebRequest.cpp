/*
 * Runs prepared web requests as coroutines on a host component and hands each finished result to a
 * callback. POST and GET build the request and pass it to Start, which sets the timeout; if the
 * host is gone, nothing is sent and the callback is not called.
 */
#include "accounts/qn_PortaWebRequest.h"

namespace Kelt {
namespace {

// Holds the request by shared pointer so that it stays alive across the wait.
Routine RequestRoutine(std::shared_ptr<WebRequest> request, std::function<void(PortaResult)> callback) {
  request->Send();
  co_await request;
  PortaResult result(request);
  if (callback) callback(result);
}

}  // namespace

RoutineHandle qn_PortaWebRequest::Start(std::shared_ptr<WebRequest> request, std::function<void(PortaResult)> callback) {
  Component* host = host_.get();
  if (!host) return {};
  request->timeout = timeout;
  return host->StartCoroutine(RequestRoutine(std::move(request), std::move(callback)));
}

RoutineHandle qn_PortaWebRequest::POST(std::string uri, WebForm postData, std::function<void(PortaResult)> callback) {
  return Start(WebRequest::Post(std::move(uri), postData), std::move(callback));
}

RoutineHandle qn_PortaWebRequest::GET(std::string uri, std::function<void(PortaResult)> callback) {
  return Start(WebRequest::Get(std::move(uri)), std::move(callback));
}

}  // namespace Kelt

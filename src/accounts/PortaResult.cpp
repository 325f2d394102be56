/*
 * Turns a finished web request into a status and a readable text. The constructor classifies once
 * and stores the status, while Text() and the error text are worked out from the request on each
 * call.
 */
#include "accounts/PortaResult.h"

#include "platform/engine/log.h"

namespace Kelt {
namespace {
constexpr std::size_t kTokenSpan = 7;  // the success token is looked for in this many leading characters
// "success" is itself 7 characters long, so within this span it can match only at the very start:
// "success|5" passes, " success" does not.
bool HasToken(std::string_view body) { return body.substr(0, kTokenSpan).find("success") != std::string_view::npos; }
}  // namespace

PortaResult::Status PortaResult::Classify(bool transportFailed, std::string_view body) {
  if (transportFailed) return Status::Error;
  return HasToken(body) ? Status::Success : Status::Unknown;
}

std::string PortaResult::TextOf(std::string_view body) {
  return std::string(HasToken(body) ? body.substr(kTokenSpan) : body);
}

PortaResult::PortaResult(std::shared_ptr<WebRequest> r) : request(std::move(r)) {
  resultState = Status::Unknown;
  // A null request counts as failed, so a result classed as Success or Unknown has a request that
  // callers can dereference.
  const bool failed = !request || request->isNetworkError() || request->isHttpError();
  resultState = Classify(failed, request ? std::string_view(request->text()) : std::string_view());
}

std::string PortaResult::Text() const { return request ? TextOf(request->text()) : std::string(); }

std::string PortaResult::TransportError() const {
  if (!request) return "no request";
  if (request->isNetworkError() || request->isHttpError()) return request->error();
  return {};
}

void PortaResult::Print() const {
  std::string err = TransportError();
  Debug::Log(err.empty() ? Text() : err);
}

void PortaResult::PrintError() const { Debug::LogError(TransportError()); }

}  // namespace Kelt

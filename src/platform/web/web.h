#pragma once
// Web requests: HTTP(S) GET and URL-encoded form POST, awaited in a routine.
//
//   auto req = WebRequest::Post(url, form);
//   req->Send();
//   co_await req;            // resumes on this device's main loop
//   if (req->result() != WebResult::Success) Debug::LogError(req->error());
//
// The transfer runs on a web worker thread; the reply is handed to the device
// that sent it at the start of one of its frames (Device::Post), so readers
// never see a half-written reply and callbacks never run on another thread.
// A device destroyed mid-transfer simply never gets the reply.

#include "platform/engine/routine.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelt {

class Device;

// Ordered (name, value) text pairs, sent as application/x-www-form-urlencoded.
class WebForm {
 public:
  void AddField(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  void AddField(std::string name, int value) { AddField(std::move(name), std::to_string(value)); }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  // The first field of that name, or null.
  const std::string* Find(std::string_view name) const;
  bool empty() const { return fields_.empty(); }
  // name=value&... with every byte outside [A-Za-z0-9-_.~] percent-encoded.
  std::string Encode() const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

enum class WebResult {
  InProgress,
  Success,          // an answer with a 1xx-3xx status
  ConnectionError,  // no answer: unreachable, refused, timed out, TLS failure
  ProtocolError,    // the server answered with an HTTP error status (4xx/5xx)
};

class WebRequest final : public AsyncOperation, public std::enable_shared_from_this<WebRequest> {
 public:
  // Whole exchange, connect included. The design sets none; 30 s keeps a
  // dead server from holding a screen's request flag forever.
  static constexpr float kDefaultTimeout = 30.f;

  static std::shared_ptr<WebRequest> Get(std::string url);
  static std::shared_ptr<WebRequest> Post(std::string url, const WebForm& form);

  float timeout = kDefaultTimeout;  // seconds; 0 = no limit
  // A PEM file of certificate authorities to trust instead of the system's
  // (an account server with a private authority); empty = the system's.
  std::string caFile;

  // Starts the transfer; the reply goes to the current device. Sending twice
  // does nothing. Returns this request (handy for co_await).
  std::shared_ptr<WebRequest> Send();

  bool IsDone() const override { return done_; }
  float Progress() const override { return done_ ? 1.f : 0.f; }

  WebResult result() const { return result_; }
  bool isNetworkError() const { return result_ == WebResult::ConnectionError; }
  bool isHttpError() const { return result_ == WebResult::ProtocolError; }
  long responseCode() const { return status_; }
  // The transport's error text; empty on success.
  const std::string& error() const { return error_; }
  // The reply body (also set for HTTP error statuses).
  const std::string& text() const { return body_; }
  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  const std::string& body() const { return requestBody_; }

  // Blocks the calling thread until the transfer has finished on the worker
  // (the reply still reaches the device only in its next frame). For tools
  // and tests that must not spin. False when `seconds` passed first.
  bool WaitForTransport(double seconds) const;
  // The same for every transfer sent from `device` whose reply it has not
  // had yet (a test steps virtual time only once the replies are in).
  // False when `seconds` passed first.
  static bool WaitForTransfers(const Device& device, double seconds);
  // Transfers sent from `device` whose reply it has not had yet.
  static std::size_t PendingCount(const Device& device);

  WebRequest(std::string method, std::string url, std::string body);  // use Get/Post

  struct Shared;  // the worker's side of the request (web.cpp)

 private:
  friend struct WebWorker;
  std::string method_, url_, requestBody_;
  bool sent_ = false;
  bool done_ = false;
  WebResult result_ = WebResult::InProgress;
  long status_ = 0;
  std::string error_, body_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace Kelt

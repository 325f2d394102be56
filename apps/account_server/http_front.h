#pragma once
// HTTP(S) front end of the account server: routes "<anything>/<script>.php"
// to the service, applies the body limit and the per-client rate limit, and
// logs one line per request (method, path, status, client, time; never a
// body, so no password, secret or token reaches the log).
#include <functional>
#include <memory>
#include <string>

#include "account_service.h"

namespace Kelt::AccountServer {

struct FrontOptions {
  std::string bind = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  std::string tlsCert, tlsKey;
  std::size_t bodyLimit = 64 * 1024;
  int threads = 32;  // request workers; a slow sign-in hash holds one
  std::function<void(const std::string&)> log;  // one line per request; stderr when empty
};

class HttpFrontEnd {
 public:
  HttpFrontEnd(AccountService& service, FrontOptions options);
  ~HttpFrontEnd();
  // Binds; returns the port, or -1 when it cannot bind (or TLS is unusable).
  int Bind();
  // Serves until Stop(); call after a successful Bind().
  void Run();
  void Stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Kelt::AccountServer

#pragma once
// HTTP(S) front end of the account server: routes "<anything>/<script>.php"
// to the service, applies the per-client rate limit, refuses credentials in
// a URL, and logs one line per request (method, path, status, client; never
// a query or a body, so no password, secret or token reaches the log). The
// connection-level guarantees (deadlines, caps, strict framing) are the
// HTTP server's (http_server.h).
#include <functional>
#include <memory>
#include <string>

#include "account_service.h"
#include "http_server.h"

namespace Kelt::AccountServer {

struct FrontOptions {
  std::string bind = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  std::string tlsCert, tlsKey;
  HttpLimits limits;  // body limit, deadlines, connection caps
  int threads = 32;   // request workers; a slow sign-in hash holds one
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
  int openConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The script a request path names ("/game/qn_Login.php" -> "qn_Login"), or
// empty when it names none.
std::string ScriptOfPath(const std::string& path);

}  // namespace Kelt::AccountServer

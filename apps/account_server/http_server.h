#pragma once
// A small HTTP/1.1 server (optionally over TLS) that keeps answering while
// some clients are slow, idle, greedy or odd. Its threads share one event
// queue: a thread takes a connection only when bytes are there, reads
// without blocking, and runs the handler only on a complete request, so a
// client that sends nothing, or one byte a second, never holds a thread.
//
// What it guarantees, whatever a client does:
//  - a request (TLS handshake, request line, headers and body) is read
//    within `requestSeconds` of its first byte, or the connection is closed;
//  - a connection waits at most `idleSeconds` for its first request and
//    between keep-alive requests;
//  - a reply is written within `writeSeconds`, or the connection is closed;
//  - at most `maxPerAddress` connections are open per client address (more
//    are answered 503 and closed at once), and `maxConnections` in all;
//  - framing that two readers could take differently is refused with 400
//    and the connection closed: two different Content-Length values, both
//    Content-Length and Transfer-Encoding, a malformed length, header
//    folding, white space before a header's colon, a bare CR or LF;
//  - a transfer coding other than "chunked" is 501, a body over `maxBody`
//    413, a head over `maxHeader` 431, and each of those closes the
//    connection.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelt::AccountServer {

struct HttpLimits {
  std::size_t maxBody = 64 * 1024;
  std::size_t maxHeader = 16 * 1024;  // request line and headers
  double requestSeconds = 10.0;       // first byte of a request to its last
  double idleSeconds = 5.0;           // before the first request, and between requests
  double writeSeconds = 10.0;         // to send one reply
  // An idle connection holds no thread, only a descriptor and a little
  // memory: the caps keep one address from taking every descriptor. Many
  // players can share one address (carrier NAT), hence a generous default.
  int maxPerAddress = 64;             // open connections per client address; 0: no cap
  int maxConnections = 4096;          // open connections in all (the descriptor limit is raised to fit)
  int maxRequestsPerConnection = 100;
};

struct HttpRequest {
  std::string method, target, path, query;  // path and query split the target at '?'
  std::string body;                        // chunked bodies arrive decoded
  std::string remoteAddress;
  int remotePort = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  // The first header of that (lower-case) name, or null.
  const std::string* Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Called once per answered request, refusals included (method and path
  // may be "-" when the request could not be read that far).
  using Logger = std::function<void(const HttpRequest&, int status)>;
  // Connection-level events worth a line (refusals over the caps, summed).
  using Notes = std::function<void(const std::string&)>;

  // `threads` serve connections and run the handler (a slow handler holds one).
  HttpServer(HttpLimits limits, int threads, Handler handler, Logger logger = {}, Notes notes = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves HTTPS with this PEM certificate (chain) and key; false when they
  // cannot be used. Call before Bind().
  bool UseTls(const std::string& certFile, const std::string& keyFile);
  // Binds and listens; the port (a free one for 0), or -1.
  int Bind(const std::string& address, int port);
  // Serves until Stop() (returns at once when Stop() came first).
  void Run();
  // From any thread, at any time; Run() returns soon after.
  void Stop();
  bool running() const;

  // For tests and the deployment figures: connections open now.
  int openConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Kelt::AccountServer

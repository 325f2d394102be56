#pragma once
// An HTTP(S) server of the tests and benchmarks on a free loopback port,
// serving from its own thread. Add routes to server(), then Start(): it
// returns once the server is listening, so a Stop() (or the destructor) that
// follows at once is never lost, and stopping twice or without a start is
// harmless.
//
//   kelt_test::LoopbackServer<> http;
//   http.server().Get("/hello", ...);
//   int port = http.Start();

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace kelt_test {

template <class Server = httplib::Server>
class LoopbackServer {
 public:
  // Arguments go to the server (an SSL server takes its certificate and key).
  template <class... Args>
  explicit LoopbackServer(Args&&... args) : server_(std::forward<Args>(args)...) {}
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  Server& server() { return server_; }

  // Binds 127.0.0.1 on a free port and waits until the listen loop runs.
  // Returns the port, or -1 when the server could not bind.
  int Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) return -1;
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      finished_ = true;
    });
    // httplib ignores a stop() that comes before its loop has started.
    while (!server_.is_running() && !finished_) std::this_thread::yield();
    return port_;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return std::string(kScheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static constexpr const char* kScheme = std::is_same_v<Server, httplib::Server> ? "http" : "https";

  Server server_;
  int port_ = -1;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace kelt_test

#include "http_front.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <sys/socket.h>

namespace Kelt::AccountServer {

struct HttpFrontEnd::Impl {
  AccountService& service;
  FrontOptions options;
  std::unique_ptr<httplib::Server> server;
  int port = -1;
  // Stop may come before Run has started listening; httplib ignores a stop
  // that comes before its loop, so the two meet under this lock.
  std::mutex runMutex;
  bool stopRequested = false;
  std::atomic<bool> listening{false}, finished{false};
  Impl(AccountService& s, FrontOptions o) : service(s), options(std::move(o)) {}

  void Log(const std::string& line) {
    if (options.log)
      options.log(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  }

  void Serve(const httplib::Request& req, httplib::Response& res, bool isPost) {
    const std::string script = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    if (!service.Admit(req.remote_addr)) {
      res.status = 429;
      res.set_content("too many requests", "text/plain; charset=utf-8");
      return;
    }
    Form form;
    if (isPost) {
      form = Form::Parse(req.body);
    } else {
      for (const auto& [k, v] : req.params) form.Add(k, v);
    }
    Reply r = service.Handle(script, form, req.remote_addr);
    res.status = r.status;
    res.set_content(r.body, "text/plain; charset=utf-8");
  }
};

HttpFrontEnd::HttpFrontEnd(AccountService& service, FrontOptions options)
    : impl_(std::make_unique<Impl>(service, std::move(options))) {}

HttpFrontEnd::~HttpFrontEnd() { Stop(); }

int HttpFrontEnd::Bind() {
  auto& o = impl_->options;
  if (!o.tlsCert.empty() || !o.tlsKey.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(o.tlsCert.c_str(), o.tlsKey.c_str());
    if (!tls->is_valid()) return -1;
    impl_->server = std::move(tls);
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  auto& svr = *impl_->server;
  Impl* impl = impl_.get();
  svr.set_payload_max_length(o.bodyLimit);
  const int threads = std::max(1, o.threads);
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  svr.set_keep_alive_max_count(100);
  svr.set_tcp_nodelay(true);  // small replies: no wait for a delayed ACK
  svr.set_read_timeout(10, 0);
  svr.set_write_timeout(10, 0);
  const char* route = R"(/(?:[^?]*/)?(qn_[A-Za-z]+)\.php)";
  svr.Post(route, [impl](const httplib::Request& q, httplib::Response& r) { impl->Serve(q, r, true); });
  svr.Get(route, [impl](const httplib::Request& q, httplib::Response& r) { impl->Serve(q, r, false); });
  svr.set_logger([impl](const httplib::Request& q, const httplib::Response& r) {
    // Path only: a query string may hold a verification token.
    impl->Log(q.method + " " + q.path + " " + std::to_string(r.status) + " " + q.remote_addr);
  });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& r, std::exception_ptr) {
    r.status = 500;
    r.set_content("server error", "text/plain");
  });
  // SO_REUSEADDR alone: a restarted server takes its port at once while old
  // connections wait out their close, but a second server cannot share the
  // port (the library's default also sets SO_REUSEPORT, which lets it).
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (o.port < 0 || o.port > 65535)
    impl_->port = -1;
  else if (o.port == 0)
    impl_->port = svr.bind_to_any_port(o.bind.c_str());
  else
    impl_->port = svr.bind_to_port(o.bind.c_str(), o.port) ? o.port : -1;
  return impl_->port;
}

void HttpFrontEnd::Run() {
  if (!impl_->server || impl_->port <= 0) return;
  {
    std::lock_guard lock(impl_->runMutex);
    if (impl_->stopRequested) return;
    impl_->listening = true;
  }
  impl_->server->listen_after_bind();
  impl_->finished = true;
}

void HttpFrontEnd::Stop() {
  if (!impl_ || !impl_->server) return;
  {
    std::lock_guard lock(impl_->runMutex);
    impl_->stopRequested = true;
    if (!impl_->listening) return;
  }
  // Run is entering its loop: wait until the loop is up, then end it.
  while (!impl_->finished && !impl_->server->is_running()) std::this_thread::yield();
  impl_->server->stop();
}

bool HttpFrontEnd::running() const { return impl_->server && impl_->server->is_running(); }

}  // namespace Kelt::AccountServer

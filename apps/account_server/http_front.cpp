/*
 * Answers game requests over HTTP by handing them to the account service. Bind builds the HTTP
 * server with callbacks that lead its requests into Impl::Serve, and Run then serves until Stop.
 * Serve first turns away what the method, path and query alone rule out, then charges the client's
 * request budget, and only then runs the script's handler. Run does nothing unless Bind has
 * succeeded.
 */
#include "http_front.h"

#include <cctype>
#include <cstdio>

namespace Kelt::AccountServer {
namespace {

// Fields that prove who the caller is: never accepted from a URL, which ends
// up in access logs, proxies' logs and browser histories. (The e-mail
// verification link keeps its one-time "token": a mail client opens it.)
bool CarriesCredentials(const Form& query) {
  for (const auto& [name, value] : query.fields())
    if (name == "password" || name == "newpassword" || name == "session" || name == "key" || name == "remember" ||
        name == "sig")
      return true;
  return false;
}

}  // namespace

std::string ScriptOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string last = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // "qn_" and ".php" take seven characters, so a longer part leaves at least one for the name.
  // "/game/qn_Login.php" gives "qn_Login"; case matters, and a digit or a further underscore gives
  // empty.
  if (last.size() <= 7 || last.compare(0, 3, "qn_") != 0 || last.compare(last.size() - 4, 4, ".php") != 0) return {};
  const std::string name = last.substr(0, last.size() - 4);
  for (size_t i = 3; i < name.size(); ++i)
    if (!std::isalpha(static_cast<unsigned char>(name[i]))) return {};
  return name;
}

struct HttpFrontEnd::Impl {
  AccountService& service;
  FrontOptions options;
  // Declared after options so that it is destroyed first: its callbacks point back into this Impl
  // and read options.log.
  std::unique_ptr<HttpServer> server;
  int port = -1;

  Impl(AccountService& s, FrontOptions o) : service(s), options(std::move(o)) {}

  void Log(const std::string& line) {
    if (options.log)
      options.log(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  }

  HttpResponse Serve(const HttpRequest& req) {
    const bool isPost = req.method == "POST";
    if (!isPost && req.method != "GET") return {405, "GET or POST"};
    const std::string script = ScriptOfPath(req.path);
    if (script.empty()) return {404, "no such script"};
    const Form query = Form::Parse(req.query);
    if (CarriesCredentials(query)) return {400, "credentials go in a form POST body, never in the URL"};
    if (!service.Admit(req.remoteAddress)) return {429, "too many requests"};
    // A POST is read from its body alone; its query was checked for credentials and is otherwise
    // dropped.
    Reply r = service.Handle(script, isPost ? Form::Parse(req.body) : query, req.remoteAddress);
    return {r.status, std::move(r.body)};
  }
};

HttpFrontEnd::HttpFrontEnd(AccountService& service, FrontOptions options)
    : impl_(std::make_unique<Impl>(service, std::move(options))) {}

HttpFrontEnd::~HttpFrontEnd() { Stop(); }

int HttpFrontEnd::Bind() {
  Impl* impl = impl_.get();
  auto& o = impl->options;
  impl->server = std::make_unique<HttpServer>(
      o.limits, o.threads, [impl](const HttpRequest& q) { return impl->Serve(q); },
      [impl](const HttpRequest& q, int status) {
        // Path only: a query string may hold a verification token.
        impl->Log(q.method + " " + q.path + " " + std::to_string(status) + " " + q.remoteAddress);
      },
      [impl](const std::string& note) { impl->Log(note); });
  // Naming either file asks for TLS, so a failure ends here with -1 before a port is bound,
  // instead of going on in plain HTTP.
  if ((!o.tlsCert.empty() || !o.tlsKey.empty()) && !impl->server->UseTls(o.tlsCert, o.tlsKey)) return -1;
  impl->port = o.port < 0 || o.port > 65535 ? -1 : impl->server->Bind(o.bind, o.port);
  return impl->port;
}

void HttpFrontEnd::Run() {
  if (impl_->server && impl_->port > 0) impl_->server->Run();
}

void HttpFrontEnd::Stop() {
  if (impl_ && impl_->server) impl_->server->Stop();
}

bool HttpFrontEnd::running() const { return impl_->server && impl_->server->running(); }

int HttpFrontEnd::openConnections() const { return impl_->server ? impl_->server->openConnections() : 0; }

}  // namespace Kelt::AccountServer

#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#include <unordered_map>

#include "http_parse.h"

namespace Kelt::AccountServer {

const std::string* HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

std::string Serialize(const HttpResponse& r, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\n";
  out += "Content-Type: " + r.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out += r.body;
  return out;
}

std::string PeerAddress(const sockaddr_storage& a, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    port = ntohs(in6->sin6_port);
    // An IPv4 client on a dual-stack socket counts under its IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf);
    else
      inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

enum class Phase {
  Handshake,  // TLS handshake (counts as reading the first request)
  Idle,       // waiting for a request's first byte
  Reading,    // a request has begun
  Writing,    // sending the reply
  Draining,   // reply sent, connection closing: reading what is left
};

// One client connection. Only the thread holding `mutex` touches the rest;
// the epoll registration is one-shot, so at most one thread receives its
// events at a time, and the deadline sweep only tries the lock.
struct HttpConnection {
  std::mutex mutex;
  std::uint64_t id = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  std::string address;
  int port = 0;
  bool closed = false;
  Phase phase = Phase::Idle;
  Clock::time_point deadline;
  std::string in;
  RequestParser parser;
  std::string out;
  std::size_t outPos = 0;
  bool keepAlive = true;  // after the reply being written
  bool peerClosed = false;
  bool wantsWrite = false;  // what the last would-block waited for (TLS may read to write, or write to read)
  int requests = 0;
};

using HttpConnectionPtr = std::shared_ptr<HttpConnection>;

constexpr std::uint64_t kListenId = UINT64_MAX;
constexpr std::uint64_t kWakeId = 0;  // connection ids start at 1

}  // namespace

struct HttpServer::Impl {
  HttpLimits limits;
  int threadCount;
  Handler handler;
  Logger logger;
  Notes notes;
  SSL_CTX* tls = nullptr;
  int listenFd = -1, epollFd = -1, wakeFd = -1;
  std::atomic<bool> stopRequested{false}, isRunning{false};
  std::atomic<int> open{0};

  std::mutex mapMutex;  // guards the three below; never held while taking a connection's lock
  std::unordered_map<std::uint64_t, HttpConnectionPtr> connections;
  std::unordered_map<std::string, int> perAddress;
  std::uint64_t nextId = 1;

  // Refused connections are summed into one log line now and then, so a
  // flood cannot flood the log too.
  std::atomic<long> refusedOverCap{0};
  std::mutex refusedMutex;
  std::string lastRefused;

  Impl(HttpLimits l, int threads, Handler h, Logger g, Notes n)
      : limits(l), threadCount(std::max(1, threads)), handler(std::move(h)), logger(std::move(g)),
        notes(std::move(n)) {
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd >= 0 && wakeFd >= 0) {
      // Level-triggered and never consumed: once Stop() writes it, every
      // thread wakes and sees the stop.
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = kWakeId;
      epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev);
    }
  }

  ~Impl() {
    for (auto& [id, c] : connections) Free(*c);
    connections.clear();
    if (listenFd >= 0) close(listenFd);
    if (epollFd >= 0) close(epollFd);
    if (wakeFd >= 0) close(wakeFd);
    if (tls) SSL_CTX_free(tls);
  }

  void Log(const HttpRequest& r, int status) {
    if (logger) logger(r, status);
  }

  // ---- connections ----

  static void Free(HttpConnection& c) {
    if (c.ssl) {
      SSL_shutdown(c.ssl);  // a best-effort close_notify
      SSL_free(c.ssl);
    }
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    c.ssl = nullptr;
  }

  // With the connection's lock held.
  void Close(HttpConnection& c) {
    if (c.closed) return;
    c.closed = true;
    epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
    Free(c);
    std::lock_guard lock(mapMutex);
    if (auto a = perAddress.find(c.address); a != perAddress.end() && --a->second <= 0) perAddress.erase(a);
    connections.erase(c.id);
    --open;
  }

  // Asks for the connection's next event (one-shot).
  void Arm(HttpConnection& c) {
    epoll_event ev{};
    ev.events = EPOLLONESHOT | EPOLLRDHUP | (c.wantsWrite ? EPOLLOUT : EPOLLIN);
    ev.data.u64 = c.id;
    if (epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev) != 0) Close(c);
  }

  // Accepts what is waiting; false when out of descriptors (the caller
  // pauses rather than spin on a backlog it cannot take).
  bool Accept() {
    for (;;) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
      }
      int port = 0;
      std::string address = PeerAddress(peer, port);
      auto c = std::make_shared<HttpConnection>();
      {
        std::lock_guard lock(mapMutex);
        int& count = perAddress[address];
        if ((limits.maxPerAddress > 0 && count >= limits.maxPerAddress) || open >= limits.maxConnections) {
          if (count == 0) perAddress.erase(address);
          c.reset();
        } else {
          ++count;
          ++open;
          c->id = nextId++;
          connections.emplace(c->id, c);
        }
      }
      if (!c) {
        if (!tls) {
          static const std::string busy = Serialize(HttpResponse{503, "too many connections"}, false);
          [[maybe_unused]] ssize_t n = send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        close(fd);
        ++refusedOverCap;
        std::lock_guard lock(refusedMutex);
        lastRefused = address;
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // small replies: no wait for a delayed ACK
      std::lock_guard lock(c->mutex);
      c->fd = fd;
      c->address = std::move(address);
      c->port = port;
      c->parser = RequestParser(limits);
      if (tls) {
        c->ssl = SSL_new(tls);
        SSL_set_fd(c->ssl, fd);
        SSL_set_accept_state(c->ssl);
        c->phase = Phase::Handshake;
        c->deadline = After(limits.requestSeconds);
      } else {
        c->phase = Phase::Idle;
        c->deadline = After(limits.idleSeconds);
      }
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      ev.data.u64 = c->id;
      if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) Close(*c);
    }
  }

  // Reads what the socket has; false when the connection failed.
  bool ReadSome(HttpConnection& c) {
    // Enough for any acceptable request and a little of the next one.
    const std::size_t cap = limits.maxHeader + limits.maxBody * 2 + 64 * 1024;
    char buf[16 * 1024];
    while (c.in.size() < cap) {
      if (c.ssl) {
        ERR_clear_error();
        int n = SSL_read(c.ssl, buf, sizeof buf);
        if (n > 0) {
          c.in.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        int e = SSL_get_error(c.ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          c.wantsWrite = e == SSL_ERROR_WANT_WRITE;
          return true;
        }
        if (e == SSL_ERROR_ZERO_RETURN) {
          c.peerClosed = true;
          return true;
        }
        return false;
      }
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.in.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        c.peerClosed = true;
        return true;
      } else if (errno == EINTR) {
        continue;
      } else {
        c.wantsWrite = false;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
    }
    c.wantsWrite = false;  // stopped at the cap: more is readable
    return true;
  }

  // Writes what is queued without waiting; false when the connection failed.
  bool WriteSome(HttpConnection& c) {
    while (c.outPos < c.out.size()) {
      const char* p = c.out.data() + c.outPos;
      const std::size_t left = c.out.size() - c.outPos;
      if (c.ssl) {
        ERR_clear_error();
        int n = SSL_write(c.ssl, p, static_cast<int>(std::min<std::size_t>(left, 1 << 20)));
        if (n > 0) {
          c.outPos += static_cast<std::size_t>(n);
          continue;
        }
        int e = SSL_get_error(c.ssl, n);
        c.wantsWrite = e != SSL_ERROR_WANT_READ;
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
      }
      ssize_t n = send(c.fd, p, left, MSG_NOSIGNAL);
      if (n > 0) {
        c.outPos += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        c.wantsWrite = true;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
    }
    return true;
  }

  void Queue(HttpConnection& c, std::string bytes, bool keepAlive) {
    c.out = std::move(bytes);
    c.outPos = 0;
    c.keepAlive = keepAlive;
    c.phase = Phase::Writing;
    c.deadline = After(limits.writeSeconds);
  }

  // A request the server itself refuses: answered, logged, then closed.
  void Refuse(HttpConnection& c, int status, const char* why) {
    HttpRequest r = c.parser.PartialRequest();
    r.remoteAddress = c.address;
    r.remotePort = c.port;
    Log(r, status);
    Queue(c, Serialize(HttpResponse{status, why}, false), false);
  }

  // Runs a complete request on this thread and queues its reply.
  void Answer(HttpConnection& c, HttpRequest request, bool keepAlive) {
    request.remoteAddress = c.address;
    request.remotePort = c.port;
    HttpResponse response;
    try {
      response = handler(request);
    } catch (...) {
      response = HttpResponse{500, "server error"};
    }
    Log(request, response.status);
    Queue(c, Serialize(response, keepAlive), keepAlive);
  }

  // Moves the connection on as far as its bytes allow, then asks for its
  // next event (or closes it). With the connection's lock held.
  void Progress(HttpConnection& c) {
    for (;;) {
      switch (c.phase) {
        case Phase::Handshake: {
          ERR_clear_error();
          int r = SSL_do_handshake(c.ssl);
          if (r == 1) {
            c.phase = Phase::Idle;
            c.deadline = After(limits.idleSeconds);
            continue;
          }
          int e = SSL_get_error(c.ssl, r);
          if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return Close(c);
          c.wantsWrite = e == SSL_ERROR_WANT_WRITE;
          return Arm(c);
        }
        case Phase::Idle:
        case Phase::Reading: {
          if (!ReadSome(c)) return Close(c);
          if (c.phase == Phase::Idle && !c.in.empty()) {
            c.phase = Phase::Reading;
            c.deadline = After(limits.requestSeconds);
          }
          if (c.in.empty()) return c.peerClosed ? Close(c) : Arm(c);
          ParseStep step = c.parser.Feed(c.in);
          if (step.status == ParseStatus::Refused) {
            Refuse(c, step.refusal, step.why);
            continue;
          }
          if (step.status == ParseStatus::NeedMore) {
            if (step.sendContinue) {
              // The client waits for this before it sends the body; it is
              // the first thing on a fresh exchange, so the buffer takes it.
              static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
              const bool sent = c.ssl ? SSL_write(c.ssl, cont.data(), static_cast<int>(cont.size())) ==
                                            static_cast<int>(cont.size())
                                      : send(c.fd, cont.data(), cont.size(), MSG_NOSIGNAL) ==
                                            static_cast<ssize_t>(cont.size());
              if (!sent) return Close(c);
            }
            return c.peerClosed ? Close(c) : Arm(c);
          }
          HttpRequest request = c.parser.TakeRequest();
          c.in.erase(0, step.consumed);
          ++c.requests;
          Answer(c, std::move(request), step.keepAlive && c.requests < limits.maxRequestsPerConnection);
          continue;
        }
        case Phase::Writing: {
          if (!WriteSome(c)) return Close(c);
          if (c.outPos < c.out.size()) return Arm(c);
          c.out.clear();
          c.outPos = 0;
          if (!c.keepAlive) {
            if (c.ssl) return Close(c);
            // Closing with unread bytes would reset the connection and could
            // lose the reply on its way: stop writing, read out, then close.
            shutdown(c.fd, SHUT_WR);
            c.phase = Phase::Draining;
            c.deadline = After(std::min(2.0, limits.writeSeconds));
            continue;
          }
          c.parser = RequestParser(limits);
          c.phase = c.in.empty() ? Phase::Idle : Phase::Reading;
          c.deadline = After(c.in.empty() ? limits.idleSeconds : limits.requestSeconds);
          continue;
        }
        case Phase::Draining: {
          c.in.clear();
          if (!ReadSome(c) || c.peerClosed) return Close(c);
          return Arm(c);
        }
      }
    }
  }

  void OnEvent(std::uint64_t id) {
    HttpConnectionPtr c;
    {
      std::lock_guard lock(mapMutex);
      auto it = connections.find(id);
      if (it == connections.end()) return;  // closed meanwhile
      c = it->second;
    }
    std::lock_guard lock(c->mutex);
    if (!c->closed) Progress(*c);
  }

  // Every connection past its deadline is closed; a request still coming
  // in is told 408 first. Connections in use are looked at next time.
  void Sweep() {
    const auto now = Clock::now();
    std::vector<HttpConnectionPtr> all;
    {
      std::lock_guard lock(mapMutex);
      all.reserve(connections.size());
      for (auto& [id, c] : connections) all.push_back(c);
    }
    for (auto& c : all) {
      std::unique_lock lock(c->mutex, std::try_to_lock);
      if (!lock.owns_lock() || c->closed || c->deadline > now) continue;
      if (c->phase == Phase::Reading) {
        Refuse(*c, 408, "request took too long");
        c->deadline = After(std::min(2.0, limits.writeSeconds));
        Progress(*c);
      } else {
        Close(*c);
      }
    }
  }

  void SweepLoop() {
    auto nextNote = Clock::now();
    while (!stopRequested) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Sweep();
      if (refusedOverCap > 0 && Clock::now() >= nextNote) {
        std::string last;
        {
          std::lock_guard lock(refusedMutex);
          last = lastRefused;
        }
        const long n = refusedOverCap.exchange(0);
        if (notes) notes("refused " + std::to_string(n) + " connections over the connection caps (last from " + last + ")");
        nextNote = Clock::now() + std::chrono::seconds(10);
      }
    }
  }

  void Loop() {
    epoll_event events[16];
    while (!stopRequested) {
      int n = epoll_wait(epollFd, events, 16, 100);
      for (int i = 0; i < n && !stopRequested; ++i) {
        const std::uint64_t id = events[i].data.u64;
        if (id == kWakeId) continue;
        if (id == kListenId) {
          if (!Accept()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLONESHOT;
          ev.data.u64 = kListenId;
          epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &ev);
          continue;
        }
        OnEvent(id);
      }
    }
  }
};

HttpServer::HttpServer(HttpLimits limits, int workers, Handler handler, Logger logger, Notes notes)
    : impl_(std::make_unique<Impl>(limits, workers, std::move(handler), std::move(logger), std::move(notes))) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::UseTls(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return false;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return false;
  }
  if (impl_->tls) SSL_CTX_free(impl_->tls);
  impl_->tls = ctx;
  // TLS writes cannot ask to be spared the signal call by call, and a client
  // that goes away mid-reply must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

int HttpServer::Bind(const std::string& address, int port) {
  Impl& m = *impl_;
  if (m.epollFd < 0 || m.wakeFd < 0 || m.listenFd >= 0) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1024) != 0) {
      const int err = errno;  // the caller reports why (an address in use)
      close(fd);
      fd = -1;
      errno = err;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  int boundPort = 0;
  PeerAddress(bound, boundPort);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = kListenId;
  if (epoll_ctl(m.epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    close(fd);
    return -1;
  }
  m.listenFd = fd;
  return boundPort;
}

void HttpServer::Run() {
  Impl& m = *impl_;
  if (m.listenFd < 0 || m.stopRequested) return;
  // Room for every connection allowed, and some for the database and logs.
  rlimit files{};
  const rlim_t wanted = static_cast<rlim_t>(m.limits.maxConnections) + 256;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < wanted) {
    files.rlim_cur = std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // Every thread reads, parses, runs the handler and writes; a thread is
  // held only by a complete request, never by a slow or silent client.
  std::vector<std::thread> threads;
  for (int i = 1; i < m.threadCount; ++i) threads.emplace_back([&m] { m.Loop(); });
  std::thread sweeper([&m] { m.SweepLoop(); });
  m.isRunning = true;
  m.Loop();
  for (auto& t : threads) t.join();
  sweeper.join();
  m.isRunning = false;
  std::vector<HttpConnectionPtr> all;
  {
    std::lock_guard lock(m.mapMutex);
    for (auto& [id, c] : m.connections) all.push_back(c);
  }
  for (auto& c : all) {
    std::lock_guard lock(c->mutex);
    m.Close(*c);
  }
}

void HttpServer::Stop() {
  if (!impl_) return;
  impl_->stopRequested = true;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(impl_->wakeFd, &one, sizeof one);
}

bool HttpServer::running() const { return impl_->isRunning; }

int HttpServer::openConnections() const { return impl_->open; }

}  // namespace Kelt::AccountServer

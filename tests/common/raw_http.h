#pragma once
// A bare HTTP/1.1 connection over one TCP socket from a chosen loopback
// address (all of 127.0.0.0/8 is loopback, so "other clients" can come from
// 127.0.0.2). Bytes go out exactly as given, so tests can send what no client
// library would: duplicate framing headers, a body one byte at a time,
// nothing at all.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace kelt_test {

class RawConnection {
 public:
  struct Response {
    int status = 0;  // 0: none within the time given
    std::string head, body;
    bool closed = false;  // the server closed the connection
  };

  explicit RawConnection(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      Fail("socket");
      return;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The source port is chosen at connect, where it only has to be unique
    // for this destination: a bind alone would need a port no socket on the
    // machine holds (TIME_WAIT included), and a busy machine can run short.
    ::setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Fail("bind");
    } else if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      Fail("connect");
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Why the connection was not made ("connect: Connection refused"), for a
  // test's failure message; empty when connected.
  const std::string& error() const { return error_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return fd_ >= 0;
  }

  // One response: the head up to the blank line and a Content-Length body.
  Response Read(double seconds) {
    Response r;
    const Clock::time_point deadline = Later(seconds);
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill(deadline, r.closed)) return r;
    r.head = buffer_.substr(0, headEnd + 2);
    if (r.head.rfind("HTTP/1.", 0) == 0 && r.head.size() > 12) r.status = std::atoi(r.head.c_str() + 9);
    size_t length = 0;
    std::string lower = r.head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    while (buffer_.size() < headEnd + 4 + length)
      if (!Fill(deadline, r.closed)) break;
    r.body = buffer_.substr(headEnd + 4, length);
    buffer_.erase(0, std::min(buffer_.size(), headEnd + 4 + length));
    return r;
  }

  // True when the server closes the connection within `seconds` (bytes it
  // sends first are kept for Read).
  bool ClosedWithin(double seconds) {
    const Clock::time_point deadline = Later(seconds);
    bool closed = false;
    while (!closed && Fill(deadline, closed)) {
    }
    return closed;
  }

  int fd() const { return fd_; }

 private:
  using Clock = std::chrono::steady_clock;
  static Clock::time_point Later(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  // Waits for bytes until the deadline; false on timeout or close.
  bool Fill(Clock::time_point deadline, bool& closed) {
    if (fd_ < 0) {
      closed = true;
      return false;
    }
    // A deadline already past still looks once, without waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left))) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      return false;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  void Fail(const char* call) {
    error_ = std::string(call) + ": " + std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::string buffer_;
  std::string error_;
};

// A simple form POST, as the game sends one.
inline std::string FormPost(const std::string& path, const std::string& body, const std::string& extraHeaders = {}) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// Lets a test hold a thousand sockets.
inline void RaiseOpenFileLimit(rlim_t wanted) {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= wanted) return;
  l.rlim_cur = std::min(wanted, l.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &l);
}

}  // namespace kelt_test

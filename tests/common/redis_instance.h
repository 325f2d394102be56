#pragma once
// A throwaway Redis for a test: redis-server on a free loopback port, with
// nothing saved to disk, stopped with the object. When redis-server is not
// installed, Start() fails with a reason the test skips with.

#include "common/child_process.h"
#include "common/temp_dir.h"

#include <arpa/inet.h>

namespace kelt_test {

class RedisInstance {
 public:
  // Starts (or starts again, on the same port) and waits until it accepts
  // connections.
  bool Start() {
    auto exe = FindProgram("redis-server");
    if (!exe) return Fail("redis-server is not installed");
    if (port_ <= 0) port_ = FreeLoopbackPort();
    if (port_ <= 0) return Fail("no free loopback port");
    if (!process_.Start({*exe, "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "", "--appendonly",
                         "no", "--dir", dir_.path().string()},
                        dir_.File("redis.log")))
      return Fail("redis-server did not start");
    if (!WaitFor([&] { return Accepts() || !process_.running(); }, 10) || !process_.running())
      return Fail("redis-server did not accept connections: " + process_.Output());
    return true;
  }
  void Stop() { process_.Stop(SIGKILL); }

  int port() const { return port_; }
  const std::string& reason() const { return reason_; }

 private:
  bool Fail(std::string why) {
    reason_ = std::move(why);
    return false;
  }
  bool Accepts() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }

  TempDir dir_{"kelt-redis"};
  ChildProcess process_;
  int port_ = 0;
  std::string reason_;
};

}  // namespace kelt_test

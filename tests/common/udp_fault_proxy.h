#pragma once
// A UDP relay with a bad network in it, for tests against a room server on
// loopback: clients send to the proxy's port, the proxy sends on to the
// server from one socket per client (so the server sees each client as its
// own peer) and back. Each datagram, either way, is lost with a
// probability or delayed by a latency plus a uniform jitter; datagrams
// keep their order per direction. It relays on its own thread until
// stopped; Cut() silences it (a client whose machine died).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kelt_test {

struct UdpFaults {
  double latency = 0.0;  // seconds, one way
  double jitter = 0.0;   // seconds, added uniformly from [0, jitter]
  double loss = 0.0;     // probability a datagram is lost, each way
};

class UdpFaultProxy {
 public:
  UdpFaultProxy(uint16_t serverPort, UdpFaults faults, uint64_t seed = 1)
      : faults_(faults), random_(seed) {
    server_.sin_family = AF_INET;
    server_.sin_port = htons(serverPort);
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    front_ = Bound();
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (front_ >= 0 && getsockname(front_, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpFaultProxy() {
    stop_ = true;
    thread_.join();
    if (front_ >= 0) close(front_);
    for (auto& [key, fd] : upstream_) close(fd);
  }
  UdpFaultProxy(const UdpFaultProxy&) = delete;
  UdpFaultProxy& operator=(const UdpFaultProxy&) = delete;

  uint16_t port() const { return port_; }
  // From now on nothing passes, either way.
  void Cut() { cut_ = true; }
  uint64_t lost() const { return lost_; }
  uint64_t relayed() const { return relayed_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Datagram {
    Clock::time_point due;
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
  };

  static int Bound() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  static uint64_t Key(const sockaddr_in& a) { return (uint64_t{a.sin_addr.s_addr} << 16) | a.sin_port; }

  void Queue(std::deque<Datagram>& q, int fd, const sockaddr_in& to, const uint8_t* data, size_t n) {
    if (cut_) return;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    if (u(random_) < faults_.loss) {
      lost_++;
      return;
    }
    auto delay = std::chrono::duration<double>(faults_.latency + faults_.jitter * u(random_));
    Clock::time_point due = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
    if (!q.empty() && due < q.back().due) due = q.back().due;  // jitter never reorders
    q.push_back({due, fd, to, std::vector<uint8_t>(data, data + n)});
  }

  void Run() {
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      std::vector<pollfd> fds{{front_, POLLIN, 0}};
      std::vector<sockaddr_in> clients{{}};
      for (auto& [key, fd] : upstream_) {
        fds.push_back({fd, POLLIN, 0});
        clients.push_back(clientOf_[fd]);
      }
      poll(fds.data(), fds.size(), 1);
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fds[i].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        if (i == 0) {
          // A client's datagram: on to the server from that client's own socket.
          int& up = upstream_[Key(from)];
          if (up == 0) {
            up = Bound();
            clientOf_[up] = from;
          }
          if (up > 0) Queue(upQueue_, up, server_, buf.data(), static_cast<size_t>(n));
        } else {
          Queue(downQueue_, front_, clients[i], buf.data(), static_cast<size_t>(n));
        }
      }
      for (auto* q : {&upQueue_, &downQueue_}) {
        while (!q->empty() && q->front().due <= Clock::now()) {
          Datagram& d = q->front();
          if (!cut_) {
            sendto(d.fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&d.to), sizeof d.to);
            relayed_++;
          }
          q->pop_front();
        }
      }
    }
  }

  UdpFaults faults_;
  std::mt19937_64 random_;
  sockaddr_in server_{};
  int front_ = -1;
  uint16_t port_ = 0;
  std::map<uint64_t, int> upstream_;  // client address -> socket towards the server
  std::map<int, sockaddr_in> clientOf_;
  std::deque<Datagram> upQueue_, downQueue_;
  std::atomic<bool> stop_{false}, cut_{false};
  std::atomic<uint64_t> lost_{0}, relayed_{0};
  std::thread thread_;
};

}  // namespace kelt_test

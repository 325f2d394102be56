// The account server's protections against slow and greedy clients, what
// they cost and what they buy, against the real server executable:
//  - requests per second with the per-address rate limiter off and on (a
//    limit no client reaches, so only the counting is measured);
//  - a normal client's request latency (from 127.0.0.2, a new connection each
//    time) while one address (127.0.0.1) holds 1,000 idle connections and 40
//    that trickle a body at one byte per second.
//
// The server binary is found next to this one in the build tree or through
// KELT_ACCOUNT_SERVER (point it at another build to compare).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/raw_http.h"

namespace {

using kelt_test::RawConnection;

constexpr int kClients = 16;

// One server process on a fresh database, stopped with the object.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> extraArgs) {
    dir_ = std::filesystem::temp_directory_path() / ("kelt-bench-limits-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(counter_++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "secret") << "bench-limits-secret";
    std::string exe = Executable();
    std::vector<std::string> args = {exe, "--db", (dir_ / "a.db").string(), "--port", "0", "--secret-file",
                                     (dir_ / "secret").string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    port_ = ReadPort(out[0]);
    close(out[0]);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int port() const { return port_; }

 private:
  static std::string Executable() {
    if (const char* e = std::getenv("KELT_ACCOUNT_SERVER"); e && *e) return e;
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "apps" / "account_server" / "kelt-account-server").string();
  }
  static int ReadPort(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      auto at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) return std::stoi(text.substr(at + 23));
    }
    return -1;
  }
  static inline std::atomic<int> counter_{0};
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = -1;
};

const std::string kInit = kelt_test::FormPost("/game/qn_Init.php", "");
const std::string kRanking = kelt_test::FormPost("/game/qn_Ranking.php", "top=10");

// One server per rate-limit setting for the whole run (stopped at exit).
ServerProcess& ServerWithRateLimit(int rateLimit) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<ServerProcess>> servers;
  std::lock_guard lock(mutex);
  auto& s = servers[rateLimit];
  if (!s) s = std::make_unique<ServerProcess>(std::vector<std::string>{"--rate-limit", std::to_string(rateLimit)});
  return *s;
}

// Requests per second over keep-alive connections, one per thread.
void Throughput(benchmark::State& state, int rateLimit, const std::string& request) {
  ServerProcess& server = ServerWithRateLimit(rateLimit);
  if (server.port() < 0) {
    state.SkipWithError("account server did not start");
    return;
  }
  auto conn = std::make_unique<RawConnection>(server.port());
  int64_t failed = 0;
  for (auto _ : state) {
    RawConnection::Response r;
    if (conn->Send(request)) r = conn->Read(10);
    if (r.status != 200) ++failed;
    // A server ends a keep-alive connection after so many requests.
    if (r.status != 200 || r.head.find("Connection: close") != std::string::npos)
      conn = std::make_unique<RawConnection>(server.port());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgThreads);
}

void BM_Init_RateLimitOff(benchmark::State& s) { Throughput(s, 0, kInit); }
void BM_Init_RateLimitOn(benchmark::State& s) { Throughput(s, 100000000, kInit); }
void BM_Ranking_RateLimitOff(benchmark::State& s) { Throughput(s, 0, kRanking); }
void BM_Ranking_RateLimitOn(benchmark::State& s) { Throughput(s, 100000000, kRanking); }

// One address holding 1,000 idle connections and 40 trickling ones, re-opening
// any the server closes.
class Crowd {
 public:
  explicit Crowd(int port) : port_(port) {
    kelt_test::RaiseOpenFileLimit(4096);
    Keep();  // the crowd is in place before the first measured request
    thread_ = std::thread([this] { Run(); });
  }
  ~Crowd() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Tops both groups up to their size, re-opening what the server closed.
  void Keep() {
    // A body within the server's limit, so it waits for the rest.
    const std::string head = "POST /game/qn_Init.php HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n";
    auto keep = [&](std::vector<std::unique_ptr<RawConnection>>& v, size_t n, bool trickling) {
      for (auto& c : v)
        if (!c || !c->connected() || c->ClosedWithin(0)) c.reset();
      v.erase(std::remove(v.begin(), v.end(), nullptr), v.end());
      while (v.size() < n) {
        auto c = std::make_unique<RawConnection>(port_);
        if (!c->connected()) break;
        if (trickling) c->Send(head);
        v.push_back(std::move(c));
      }
    };
    keep(trickle_, 40, true);
    keep(idle_, 1000, false);
  }
  void Run() {
    for (size_t tick = 1; !stop_; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Keep();
      if (tick % 10 == 0)
        for (auto& c : trickle_) c->Send("a");
    }
  }
  std::vector<std::unique_ptr<RawConnection>> idle_, trickle_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_RequestUnderIdleAndTricklingCrowd(benchmark::State& state) {
  ServerProcess server({"--rate-limit", "0"});
  if (server.port() < 0) {
    state.SkipWithError("account server did not start");
    return;
  }
  std::unique_ptr<Crowd> crowd;
  if (state.range(0)) {
    crowd = std::make_unique<Crowd>(server.port());
  }
  int64_t failed = 0;
  for (auto _ : state) {
    RawConnection c(server.port(), "127.0.0.2");
    // A request not answered in 30 s counts as failed (and as 30 s).
    if (!c.Send(kInit) || c.Read(30).status != 200) ++failed;
  }
  state.counters["failed"] = static_cast<double>(failed);
}

}  // namespace

BENCHMARK(BM_Init_RateLimitOff)->Threads(kClients)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Init_RateLimitOn)->Threads(kClients)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Ranking_RateLimitOff)->Threads(kClients)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Ranking_RateLimitOn)->Threads(kClients)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RequestUnderIdleAndTricklingCrowd)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

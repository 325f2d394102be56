// The account server under 16 concurrent clients: statistics saves and
// ranking reads against the real server executable, beside a bare HTTP
// handler that answers a constant (the floor), and sign-ins, which the slow
// password hash bounds by design. Each save carries new totals, as a
// player's client sends them after every match (a store given the same
// values again may write nothing).
//
// The server binary is found next to this one in the build tree
// (../apps/account_server/kelt-account-server) or through
// KELT_ACCOUNT_SERVER.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "accounts/qn_DataBaseUtils.h"
#include "common/loopback_server.h"
#include "support/support.h"
#include "platform/web/crypto.h"
#include "platform/web/web.h"

namespace {

constexpr int kClients = 16;
constexpr const char* kSecret = "bench-secret-5d1a";
constexpr int kPasswordIterations = 310000;  // the server's default

std::string ServerExe() {
  if (const char* e = std::getenv("KELT_ACCOUNT_SERVER"); e && *e) return e;
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "apps" / "account_server" / "kelt-account-server").string();
}

std::string Post(httplib::Client& c, const std::string& path, const std::string& body) {
  auto r = c.Post(path.c_str(), body, "application/x-www-form-urlencoded");
  return r ? r->body : std::string();
}

// The real server on a temporary database, with one signed-in user per client.
struct AccountServerProcess {
  pid_t pid = -1;
  int port = -1;
  std::filesystem::path dir;
  std::vector<std::string> tokens;

  AccountServerProcess() {
    dir = std::filesystem::temp_directory_path() / ("kelt-bench-accounts-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "secret") << kSecret;
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      std::string exe = ServerExe(), db = (dir / "a.db").string(), secret = (dir / "secret").string();
      execl(exe.c_str(), exe.c_str(), "--db", db.c_str(), "--port", "0", "--secret-file", secret.c_str(),
            "--rate-limit", "0", "--password-iterations", std::to_string(kPasswordIterations).c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && port < 0) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      auto at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) port = std::stoi(text.substr(at + 23));
    }
    close(out[0]);
    if (port < 0) return;

    // The users sign up and in side by side: each costs two password hashes.
    tokens.resize(kClients);
    std::vector<std::thread> users;
    for (int i = 0; i < kClients; ++i)
      users.emplace_back([this, i] {
        httplib::Client c("127.0.0.1", port);
        const std::string name = "player" + std::to_string(i);
        Kelt::WebForm reg;
        reg.AddField("name", name);
        reg.AddField("nick", "Nick" + std::to_string(i));
        reg.AddField("password", "password" + std::to_string(i));
        reg.AddField("email", "none");
        reg.AddField("emailVerification", 1);
        reg.AddField("hash", Kelt::qn_DataBaseUtils::RequestHash(name + "password" + std::to_string(i), kSecret));
        Post(c, "/qn_Register.php", reg.Encode());
        tokens[static_cast<size_t>(i)] = SignIn(c, i);
      });
    for (auto& t : users) t.join();
  }
  ~AccountServerProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static std::string SignIn(httplib::Client& c, int i) {
    Kelt::WebForm login;
    login.AddField("name", "player" + std::to_string(i));
    login.AddField("password", "password" + std::to_string(i));
    std::string body = Post(c, "/qn_Login.php", login.Encode());
    // Field 12 is the session token.
    size_t pos = 0;
    for (int f = 0; f < 12 && pos != std::string::npos; ++f) pos = body.find('|', pos + (f ? 1 : 0));
    if (pos == std::string::npos) return {};
    return body.substr(pos + 1, 64);
  }
};

AccountServerProcess& Server() {
  static AccountServerProcess s;
  return s;
}

// The floor: the same HTTP library answering a constant, no work behind it.
struct FloorServer {
  kelt_test::LoopbackServer<> http;
  int port = -1;
  FloorServer() {
    auto& svr = http.server();
    svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
    svr.set_keep_alive_max_count(100);
    svr.set_tcp_nodelay(true);
    svr.Post("/qn_DataBase.php", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("success", "text/plain; charset=utf-8");
    });
    port = http.Start();
  }
};

FloorServer& Floor() {
  static FloorServer f;
  return f;
}

std::string StatsForm(int i, const std::string& token, int64_t n) {
  const std::string name = "player" + std::to_string(i);
  Kelt::WebForm f;
  f.AddField("kills", n);
  f.AddField("deaths", n / 2);
  f.AddField("score", n * 100);
  f.AddField("name", name);
  f.AddField("typ", 1);
  f.AddField("hash", Kelt::qn_DataBaseUtils::RequestHash(name, kSecret));
  f.AddField("session", token);
  return f.Encode();
}

// Posts body(k) for the k-th request of this thread and counts the replies
// that do not hold `want`.
template <class Body>
void Loop(benchmark::State& state, int port, const std::string& path, Body&& body, const char* want) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  int64_t bad = 0, k = 0;
  for (auto _ : state) {
    std::string reply = Post(c, path, body(k++));
    if (reply.find(want) == std::string::npos) ++bad;
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
  KeltBench::SetNsPerItem(state, "ns_per_request", 1);
  state.counters["refused"] = benchmark::Counter(static_cast<double>(bad), benchmark::Counter::kAvgThreads);
}

void BM_Floor_ConstantReply(benchmark::State& state) {
  const int i = state.thread_index();
  const std::string token(64, 'a');
  Loop(state, Floor().port, "/qn_DataBase.php", [&](int64_t k) { return StatsForm(i, token, k); }, "success");
}

// Totals only grow, and from where this thread's previous runs left them.
int64_t& SavedKills(int client) {
  static std::vector<int64_t> kills(kClients, 0);
  return kills[static_cast<size_t>(client)];
}

void BM_StatsSave(benchmark::State& state) {
  auto& s = Server();
  if (s.port < 0) {
    state.SkipWithError("account server did not start");
    return;
  }
  const int i = state.thread_index();
  const std::string& token = s.tokens[static_cast<size_t>(i)];
  int64_t& kills = SavedKills(i);
  Loop(state, s.port, "/qn_DataBase.php", [&](int64_t) { return StatsForm(i, token, ++kills); }, "success");
}

void BM_RankingRead(benchmark::State& state) {
  auto& s = Server();
  if (s.port < 0) {
    state.SkipWithError("account server did not start");
    return;
  }
  Loop(state, s.port, "/qn_Ranking.php", [](int64_t) { return std::string("top=100"); }, "player");
}

void BM_SignIn(benchmark::State& state) {
  auto& s = Server();
  if (s.port < 0) {
    state.SkipWithError("account server did not start");
    return;
  }
  httplib::Client c("127.0.0.1", s.port);
  c.set_tcp_nodelay(true);
  const int i = state.thread_index();
  for (auto _ : state) benchmark::DoNotOptimize(AccountServerProcess::SignIn(c, i));
  state.SetItemsProcessed(state.iterations());
}

// What one sign-in's password check costs on its own, on one core.
void BM_PasswordHashCost(benchmark::State& state) {
  const std::string salt = Kelt::Crypto::RandomBytes(16);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        Kelt::Crypto::Pbkdf2(Kelt::Crypto::PbkdfHash::Sha256, "password0", salt, kPasswordIterations, 32));
}

}  // namespace

BENCHMARK(BM_Floor_ConstantReply)->Threads(kClients)->UseRealTime();
BENCHMARK(BM_StatsSave)->Threads(kClients)->UseRealTime();
BENCHMARK(BM_RankingRead)->Threads(kClients)->UseRealTime();
BENCHMARK(BM_SignIn)->Threads(kClients)->UseRealTime();
BENCHMARK(BM_PasswordHashCost)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return KeltBench::RunWithFloors(argc, argv, {{"BM_StatsSave", "BM_Floor_ConstantReply", "ns_per_request"},
                                               {"BM_RankingRead", "BM_Floor_ConstantReply", "ns_per_request"}});
}

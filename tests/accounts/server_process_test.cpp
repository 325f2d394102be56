// The server executable: start-up checks, clean stop, staff tooling, and a
// kill in the middle of writes.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "accounts/qn_DataBaseUtils.h"
#include "server_fixture.h"

namespace kelt_test {
namespace {

using Kelt::qn_DataBaseUtils;

// A started server. One the test has not waited for is killed when the test
// ends, so a failed assertion leaves no server running.
struct Spawned {
  pid_t pid = -1;
  int port = -1;
  std::string output;
  Spawned() = default;
  // Takes the pid out of the source, so only one object kills and reaps the process.
  Spawned(Spawned&& o) noexcept : pid(std::exchange(o.pid, -1)), port(o.port), output(std::move(o.output)) {}
  Spawned& operator=(Spawned&&) = delete;
  ~Spawned() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Starts the server executable and waits (bounded) for its readiness line.
Spawned Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  int out[2];
  if (pipe(out) != 0) return {};
  Spawned s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    // Only standard output reaches the pipe, so what the server writes to standard error does not
    // show up in output.
    dup2(null, 2);
    close(out[0]);
    // putenv keeps the pointer itself, which works because the strings live until execv copies the
    // environment.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(KELT_ACCOUNT_SERVER_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails; _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  // While the parent held a write end, read would never report end of file after the child exits.
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // Short polls let the deadline be checked about every 200 ms even when the server prints
    // nothing.
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;  // exited
    s.output.append(buf, static_cast<std::size_t>(n));
    auto at = s.output.find("listening on 127.0.0.1:");
    // A read may end in the middle of the line, so the port is parsed only once the newline after
    // it has arrived.
    auto nl = s.output.find('\n', at == std::string::npos ? 0 : at);
    if (at != std::string::npos && nl != std::string::npos) {
      // The prefix is 23 characters long: with it at 0 and the newline at 27, the four characters
      // from 23 are the port.
      s.port = std::stoi(s.output.substr(at + 23, nl - at - 23));
      break;
    }
  }
  close(out[0]);
  return s;
}

// Returns the exit code, or 128 plus the signal number, so SIGKILL gives 137. Clearing pid keeps
// the destructor from signalling a number the system may have reused.
int WaitExit(Spawned& s) {
  int status = 0;
  waitpid(s.pid, &status, 0);
  s.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> Common(const TempDir& dir) {
  // The temporary stream closes at the end of this statement, so the secret is in the file before
  // a server starts.
  std::ofstream(dir.File("secret")) << kSecret << "\n";
  return {"--db", dir.File("a.db"), "--port", "0", "--secret-file", dir.File("secret"), "--password-iterations",
          "1000", "--rate-limit", "0"};
}

// Transport errors and any status but 200 become one marker text, which is how writers notice that
// the server is gone.
std::string PostForm(httplib::Client& c, const std::string& script, const Kelt::WebForm& form) {
  auto r = c.Post(("/" + script + ".php").c_str(), form.Encode(), "application/x-www-form-urlencoded");
  return r && r->status == 200 ? r->body : std::string("<failed>");
}

TEST(ServerProcess, ProductionRefusesThePlaceholderSecret) {
  TempDir dir;
  Spawned s = Spawn({"--db", dir.File("a.db"), "--port", "0", "--production"});
  EXPECT_EQ(s.port, -1);
  EXPECT_EQ(WaitExit(s), 2);
}

TEST(ServerProcess, RefusesPortsOutsideTheRangeAndAPortInUse) {
  TempDir dir;
  for (const char* port : {"70000", "65536", "-1"}) {
    Spawned s = Spawn({"--db", dir.File("a.db"), "--port", port});
    EXPECT_EQ(s.port, -1) << port << ": " << s.output;
    // Should the server start after all, this lets WaitExit return instead of blocking the test.
    if (s.port > 0) kill(s.pid, SIGTERM);
    EXPECT_EQ(WaitExit(s), 2) << port;
  }
  // A second server on a port in use fails instead of sharing it.
  Spawned first = Spawn(Common(dir));
  ASSERT_GT(first.port, 0) << first.output;
  // Its own database file leaves the port as the thing the two servers compete for.
  Spawned second = Spawn({"--db", dir.File("b.db"), "--port", std::to_string(first.port)});
  EXPECT_EQ(second.port, -1) << second.output;
  if (second.port > 0) kill(second.pid, SIGTERM);
  EXPECT_EQ(WaitExit(second), 2);
  kill(first.pid, SIGTERM);
  EXPECT_EQ(WaitExit(first), 0);
}

TEST(ServerProcess, HelpShowsTheDefaultsAndTheEnvironment) {
  Spawned s = Spawn({"--help"});
  EXPECT_EQ(WaitExit(s), 0);
  for (const char* text : {"--db TEXT=accounts.db", "=8080", "--bind TEXT=127.0.0.1", "--threads INT:POSITIVE=32",
                           "server.json", "shop_prices.json", "KELT_ACCOUNT_SECRET", "KELT_CREDENTIAL_SALT",
                           "KELT_RESOURCES", "KELT_STAFF_PASSWORD"})
    EXPECT_NE(s.output.find(text), std::string::npos) << text << " missing from:\n" << s.output;
}

TEST(ServerProcess, CreatesStaffAndStopsCleanlyOnSigterm) {
  TempDir dir;
  auto args = Common(dir);
  auto staff = args;
  staff.insert(staff.end(), {"--create-staff", "root"});
  // This run uses the same database as the server below, so the login there shows that the account
  // outlived the process that made it.
  Spawned tool = Spawn(staff, {"KELT_STAFF_PASSWORD=rootpass"});
  EXPECT_EQ(WaitExit(tool), 0) << tool.output;

  args.insert(args.end(), {"--game-version", "3.1"});
  Spawned s = Spawn(args);
  ASSERT_GT(s.port, 0) << s.output;
  httplib::Client c("127.0.0.1", s.port);
  auto init = c.Get("/qn_Init.php");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->body, "127.0.0.1|3.1");
  Kelt::WebForm login;
  login.AddField("name", "root");
  login.AddField("password", "rootpass");
  auto fields = SplitText(PostForm(c, "qn_Login", login), '|');
  ASSERT_EQ(fields.size(), 16u);
  EXPECT_EQ(fields[7], "1");
  kill(s.pid, SIGTERM);
  EXPECT_EQ(WaitExit(s), 0);
}

// Writers add to one total until the server is killed; the file is sound
// and holds every acknowledged add.
void KillDuringWrites(int writerCount) {
  TempDir dir;
  auto args = Common(dir);
  Spawned s = Spawn(args);
  ASSERT_GT(s.port, 0) << s.output;
  std::string token;
  {
    httplib::Client c("127.0.0.1", s.port);
    Kelt::WebForm reg;
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"name", "alice"}, {"nick", "Ali"}, {"password", "pass1"}, {"email", "none"}, {"emailVerification", "1"}})
      reg.AddField(k, v);
    // The hash covers name and password joined without a separator.
    reg.AddField("hash", qn_DataBaseUtils::RequestHash("alicepass1", kSecret));
    ASSERT_EQ(PostForm(c, "qn_Register", reg), "success");
    Kelt::WebForm login;
    login.AddField("name", "alice");
    login.AddField("password", "pass1");
    auto fields = SplitText(PostForm(c, "qn_Login", login), '|');
    ASSERT_EQ(fields.size(), 16u);
    token = fields[12];
  }

  std::atomic<int> acked{0}, sent{0};
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::thread> writers;
  for (int t = 0; t < writerCount; ++t)
    writers.emplace_back([&] {
      httplib::Client c("127.0.0.1", s.port);
      // Bounds how long a writer can hang on a reply once the server is killed.
      c.set_read_timeout(5, 0);
      Kelt::WebForm f;
      f.AddField("playTime", 1);
      f.AddField("name", "alice");
      f.AddField("typ", 3);
      f.AddField("hash", qn_DataBaseUtils::RequestHash("alice", kSecret));
      f.AddField("session", token);
      for (int i = 0; i < 2000; ++i) {
        // Counted before the request, while acked is counted after the reply, so an add in flight
        // shows only in sent. Each writer has at most one: with 4 writers and 230 acknowledged,
        // sent is at most 234, and stored must lie between the two.
        ++sent;
        if (PostForm(c, "qn_DataBase", f) != "successpt") return;
        ++acked;
        cv.notify_all();
      }
    });
  {
    std::unique_lock lock(m);
    // The kill waits for 200 acknowledged adds so that it lands amid steady writing.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return acked.load() >= 200; }));
  }
  kill(s.pid, SIGKILL);
  // Joining first makes both counters final before they are compared with the file.
  for (auto& w : writers) w.join();
  // The process must be gone, and its file locks with it, before the test opens the database.
  WaitExit(s);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("a.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // SQLite returns the single row "ok" for a sound file and descriptions of the problems
  // otherwise.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "SELECT play_time FROM accounts WHERE name = 'alice'", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const int stored = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  // Every acknowledged add is there; at most the ones in flight beyond that.
  EXPECT_GE(stored, acked.load());
  EXPECT_LE(stored, sent.load());

  // The server comes back on the same file and serves the same value.
  Spawned again = Spawn(args);
  ASSERT_GT(again.port, 0) << again.output;
  httplib::Client c("127.0.0.1", again.port);
  Kelt::WebForm login;
  login.AddField("name", "alice");
  login.AddField("password", "pass1");
  auto fields = SplitText(PostForm(c, "qn_Login", login), '|');
  ASSERT_EQ(fields.size(), 16u);
  // Field 6 of the login reply carries the play time as text.
  EXPECT_EQ(fields[6], std::to_string(stored));
  kill(again.pid, SIGTERM);
  EXPECT_EQ(WaitExit(again), 0);
}

TEST(ServerProcess, KilledMidWriteLeavesAConsistentDatabase) { KillDuringWrites(4); }

// Sixteen writers at once: the server commits their writes in shared
// transactions, so the kill lands in the middle of one.
TEST(ServerProcess, KilledDuringABatchKeepsEveryAcknowledgedWrite) { KillDuringWrites(16); }

}  // namespace
}  // namespace kelt_test

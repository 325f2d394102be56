#pragma once
// A throwaway PostgreSQL for the tests of one process: a cluster made with
// initdb in a temporary folder, served on a Unix socket there (nothing
// listens on the network), started on first use and stopped at exit. Each
// test takes a fresh database of its own. Without the server's programs
// (KELT_PG_BIN, else /usr/lib/postgresql/<version>/bin, else PATH) it is
// unavailable with a reason the tests skip with. PostgreSQL refuses to run
// as root: as root it runs as the "postgres" user.

#include "common/child_process.h"
#include "common/temp_dir.h"

#include <pqxx/pqxx>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <pwd.h>

namespace kelt_test {

class PostgresInstance {
 public:
  static PostgresInstance& Shared() {
    static PostgresInstance instance;
    return instance;
  }

  // A new, empty database's connection string; nullopt (see reason()) when
  // there is no server to run.
  std::optional<std::string> CreateDatabase() {
    std::lock_guard lock(mu_);
    if (!tried_) {
      tried_ = true;
      started_ = Start();
    }
    if (!started_) return std::nullopt;
    std::string name = "kelt_" + std::to_string(databases_++);
    try {
      pqxx::connection c(Conninfo("postgres"));
      pqxx::nontransaction t(c);
      t.exec("CREATE DATABASE " + name);  // the name is ours: letters, digits, '_'
    } catch (const std::exception& e) {
      reason_ = std::string("cannot create a database: ") + e.what();
      return std::nullopt;
    }
    return Conninfo(name);
  }
  const std::string& reason() const { return reason_; }

  ~PostgresInstance() { server_.Stop(SIGINT); }

 private:
  PostgresInstance() = default;

  static std::optional<std::string> FindBin() {
    if (const char* env = std::getenv("KELT_PG_BIN"); env && *env) return std::string(env);
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
      if (std::filesystem::exists(e.path() / "bin" / "initdb")) found.push_back(e.path() / "bin");
    if (!found.empty()) {
      std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
      });
      return found.back().string();
    }
    if (auto initdb = FindProgram("initdb")) return std::filesystem::path(*initdb).parent_path().string();
    return std::nullopt;
  }

  bool Fail(std::string why) {
    reason_ = std::move(why);
    return false;
  }

  // argv, run as the postgres user when we are root.
  std::vector<std::string> As(std::vector<std::string> argv) const {
    if (!asUser_) return argv;
    std::vector<std::string> out{*setpriv_, "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                                 "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

  bool Start() {
    auto bin = FindBin();
    if (!bin) return Fail("the PostgreSQL server programs are not installed");
    if (getuid() == 0) {
      const passwd* pw = getpwnam("postgres");
      setpriv_ = FindProgram("setpriv");
      if (!pw || !setpriv_) return Fail("running as root, and no \"postgres\" user (or setpriv) to run the server as");
      asUser_ = true;
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (chown(dir_.path().c_str(), uid_, gid_) != 0) return Fail("cannot hand the data folder to postgres");
    }
    const std::string data = dir_.File("data");
    ChildProcess initdb;
    if (!initdb.Start(As({*bin + "/initdb", "-D", data, "-U", "kelt", "-A", "trust", "-E", "UTF8", "--locale=C",
                          "--no-sync"}),
                      dir_.File("initdb.log")))
      return Fail("initdb did not start");
    if (!WaitFor([&] { return !initdb.running(); }, 60) || initdb.exitStatus() != 0)
      return Fail("initdb failed: " + initdb.Output());
    port_ = FreeLoopbackPort();
    if (!server_.Start(As({*bin + "/postgres", "-D", data, "-k", dir_.path().string(), "-p", std::to_string(port_),
                           "-c", "listen_addresses=", "-c", "fsync=off", "-c", "max_connections=200"}),
                       dir_.File("postgres.log")))
      return Fail("postgres did not start");
    bool up = WaitFor([&] {
      if (!server_.running()) return true;
      try {
        pqxx::connection c(Conninfo("postgres"));
        return true;
      } catch (const std::exception&) {
        return false;
      }
    }, 30);
    if (!up || !server_.running()) return Fail("postgres did not accept connections: " + server_.Output());
    return true;
  }

  std::string Conninfo(const std::string& db) const {
    return "host=" + dir_.path().string() + " port=" + std::to_string(port_) + " user=kelt dbname=" + db;
  }

  std::mutex mu_;
  bool tried_ = false, started_ = false, asUser_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::optional<std::string> setpriv_;
  TempDir dir_{"kelt-postgres"};
  ChildProcess server_;
  int port_ = 0;
  int databases_ = 0;
  std::string reason_;
};

}  // namespace kelt_test

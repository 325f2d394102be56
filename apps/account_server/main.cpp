// kelt-account-server: the account scripts of the game over HTTP(S), on one
// SQLite file, or on a PostgreSQL database that several servers share.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "account_service.h"
#include "http_front.h"
#include "server_config.h"
#include "accounts/MatchResultsWire.h"
#include "platform/engine/resources.h"

using namespace Kelt::AccountServer;

namespace {

// Strips only the end of the string, so a secret or password saved with a final newline still
// matches: "abc \r\n" becomes "abc", while " abc" keeps its leading space.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Gives an empty string when there is no resource folder or the file is not in it. main() skips
// loading for an empty path, so a missing default is no error, while a path typed by hand has to
// load.
std::string DefaultResource(const char* name) {
  std::string root = Kelt::Resources::DefaultRoot();
  if (root.empty()) return {};
  std::filesystem::path p = std::filesystem::path(root) / "accounts" / name;
  if (std::filesystem::exists(p)) return p.string();
  return {};
}

}  // namespace

// The stages build on each other: options, settings files, command-line overrides, secrets, store,
// then either the one-off staff command or the server. A stage that fails prints its reason on
// stderr and returns before any request is served.
int main(int argc, char** argv) {
  CLI::App app{"Kelt account server"};
  std::string db = "accounts.db", bind = "127.0.0.1", secretFile, gameVersion, createStaff, tlsCert, tlsKey;
  std::string configPath = DefaultResource("server.json"), shopPath = DefaultResource("shop_prices.json");
  int port = 8080;
  // -1 marks rateLimit and iterations as not given. The option checks below refuse negative
  // values, so the marker cannot come from the command line.
  int rateLimit = -1, iterations = -1, threads = 32;
  bool production = false;
  std::string postgres, resultsSecretFile;
  app.add_option("--db", db, "SQLite database file (created with its schema on first start)")->capture_default_str();
  app.add_option("--postgres", postgres,
                 "PostgreSQL connection string (\"host=... dbname=... user=...\"), in place of --db; the schema is "
                 "created on first start [default: KELT_POSTGRES, else SQLite]");
  app.add_option("--port", port, "TCP port, 1..65535; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--bind", bind, "Address to listen on")->capture_default_str();
  app.add_option("--secret-file", secretFile,
                 "File holding the account secret [default: KELT_ACCOUNT_SECRET, else the placeholder]");
  app.add_option("--game-version", gameVersion, "Game version answered by init [default: the settings file's]");
  app.add_option("--create-staff", createStaff, "Make account NAME an admin (created when missing; password from "
                                                "KELT_STAFF_PASSWORD or the first line of stdin) and exit");
  app.add_option("--tls-cert", tlsCert, "PEM certificate: serve HTTPS [default: none, plain HTTP]");
  app.add_option("--tls-key", tlsKey, "PEM private key for --tls-cert");
  app.add_option("--config", configPath, "Server settings file (JSON)")->capture_default_str();
  app.add_option("--shop-prices", shopPath, "Shop price list (JSON)")->capture_default_str();
  app.add_option("--rate-limit", rateLimit,
                 "Requests per minute per client address, 0: off [default: the settings file's]")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--password-iterations", iterations,
                 "PBKDF2 iterations for new password hashes [default: the settings file's]")
      ->check(CLI::PositiveNumber);
  app.add_option("--threads", threads, "Request worker threads")->check(CLI::PositiveNumber)->capture_default_str();
  // The options below write straight into this struct, so its member initialisers are also the
  // defaults that --help shows.
  HttpLimits limits;
  app.add_option("--max-connections-per-address", limits.maxPerAddress,
                 "Open connections one client address may hold, 0: no cap (behind a proxy, cap in the proxy)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--max-connections", limits.maxConnections, "Open connections in all")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--request-timeout", limits.requestSeconds, "Seconds to receive a whole request")
      ->check(CLI::Range(0.1, 600.0))
      ->capture_default_str();
  app.add_option("--idle-timeout", limits.idleSeconds, "Seconds a connection may wait for its next request")
      ->check(CLI::Range(0.1, 600.0))
      ->capture_default_str();
  app.add_flag("--production", production, "Refuse to start with the placeholder secret");
  app.add_option("--results-secret-file", resultsSecretFile,
                 "File holding the room servers' secret for match-results reports "
                 "[default: KELT_RESULTS_SECRET, else reports are refused]");
  app.footer(
      "Environment:\n"
      "  KELT_ACCOUNT_SECRET   the account secret when no --secret-file is given\n"
      "  KELT_STAFF_PASSWORD   the password for --create-staff\n"
      "  KELT_RESULTS_SECRET   the room servers' secret when no --results-secret-file is given\n"
      "  KELT_POSTGRES         the PostgreSQL connection string when no --postgres is given\n"
      "  PGPASSWORD            the database password (libpq also reads ~/.pgpass); keep it out of\n"
      "                        the connection string, which shows in the process list\n"
      "  KELT_RESOURCES        the game data folder, where the default --config and --shop-prices\n"
      "                        are found (accounts/); else share/kelt/resources beside the install\n"
      "  KELT_CREDENTIAL_SALT  read by the game client (its stored-credential salt), not by the server\n"
      "Prints \"listening on ADDRESS:PORT\" once it accepts requests; stops on SIGTERM or SIGINT.\n"
      "Exit status: 0 after a stop, 1 when --create-staff fails, 2 when it cannot start.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help ends here too (status 0); a bad option is a failed start.
    return app.exit(e) == 0 ? 0 : 2;
  }

  ServerConfig config;
  std::string error;
  // With no path, config keeps the defaults of ServerConfig.
  if (!configPath.empty()) {
    auto c = LoadServerConfig(configPath, error);
    if (!c) {
      std::fprintf(stderr, "settings: %s\n", error.c_str());
      return 2;
    }
    config = *c;
  }
  if (!shopPath.empty() && !LoadShopPrices(shopPath, config, error)) {
    std::fprintf(stderr, "shop prices: %s\n", error.c_str());
    return 2;
  }
  // One save may raise the totals by one match's rewards at most.
  if (std::string root = Kelt::Resources::DefaultRoot(); !root.empty()) {
    const std::string gameData = (std::filesystem::path(root) / "GameData.json").string();
    // A missing file is skipped, but one that is present and does not load stops the start. The
    // second loader runs only after the first succeeded, so error holds the message of the one
    // that failed.
    if (std::filesystem::exists(gameData) &&
        (!LoadSaveBounds(gameData, config, error) || !LoadWeaponPrices(gameData, config, error))) {
      std::fprintf(stderr, "game data: %s\n", error.c_str());
      return 2;
    }
  }
  // The overrides come after the files are loaded, so that the command line wins.
  if (!gameVersion.empty()) config.gameVersion = gameVersion;
  // Zero has to pass this test because it turns the limit off: --rate-limit 0 over a file's 60
  // gives 0.
  if (rateLimit >= 0) config.rateLimitPerMinute = rateLimit;
  if (iterations > 0) config.passwordIterations = iterations;

  // The file wins over the environment variable; with neither, config.secret stays as the settings
  // left it.
  if (!secretFile.empty()) {
    std::ifstream in(secretFile);
    if (!in) {
      std::fprintf(stderr, "cannot read the secret file %s\n", secretFile.c_str());
      return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // The whole file is the secret, inner line breaks included; only its end is trimmed.
    config.secret = Trimmed(ss.str());
  } else if (const char* env = std::getenv("KELT_ACCOUNT_SECRET"); env && *env) {
    // Taken as it stands, without the trimming a file gets. A variable that is set but empty
    // counts as unset.
    config.secret = env;
  }
  // Also catches a secret file that holds nothing but blanks and newlines, which Trimmed() reduces
  // to an empty string.
  if (config.secret.empty()) {
    std::fprintf(stderr, "the account secret is empty\n");
    return 2;
  }
  if (production && config.secret == kPlaceholderSecret) {
    std::fprintf(stderr, "refusing to start in production mode with the placeholder secret; use --secret-file\n");
    return 2;
  }
  if (config.secret == kPlaceholderSecret)
    std::fprintf(stderr, "warning: running with the placeholder account secret\n");
  if (auto s = Kelt::MatchResults::LoadSecret(resultsSecretFile, error)) {
    config.resultsSecret = *s;
  } else {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // An empty results secret passes this test, because config.secret is known to be non-empty by
  // now, so a server may run without one.
  if (config.resultsSecret == config.secret) {
    // The account secret ships inside every client: it proves nothing of a server.
    std::fprintf(stderr, "the results secret must differ from the account secret\n");
    return 2;
  }
  if (!config.clientResults && config.resultsSecret.empty())
    std::fprintf(stderr, "warning: client results are off and no room server can report: no match is saved\n");

  // Declared before the service and the front end that work on it, so that it is destroyed after
  // them.
  std::unique_ptr<AccountStore> store;
  try {
    // The choice goes --postgres, then KELT_POSTGRES, then the SQLite file. A --db on the command
    // line therefore has no effect while KELT_POSTGRES is set.
    if (postgres.empty())
      if (const char* env = std::getenv("KELT_POSTGRES"); env && *env) postgres = env;
    if (!postgres.empty())
      store = OpenPostgresStore({postgres, !config.canRegisterSameEmail});
    else
      store = OpenSqliteStore({db, !config.canRegisterSameEmail});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  AccountService service(config, *store);

  // Uses the same store and settings as the server would, then exits without listening.
  if (!createStaff.empty()) {
    std::string password;
    if (const char* env = std::getenv("KELT_STAFF_PASSWORD"); env && *env)
      password = env;
    else
      std::getline(std::cin, password);
    // Trimming drops the '\r' that getline leaves from a CRLF line. Trailing blanks go too, also
    // from the environment variable.
    auto r = service.CreateStaff(createStaff, Trimmed(password));
    if (!r.ok()) {
      std::fprintf(stderr, "cannot make %s staff%s%s\n", createStaff.c_str(), r.detail.empty() ? "" : ": ",
                   r.detail.c_str());
      return 1;
    }
    std::printf("%s is an admin\n", createStaff.c_str());
    return 0;
  }

  // Signals are taken by one thread so the server stops from a normal stack.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Has to come before the front end and the waiter exist: a new thread inherits the mask of the
  // thread that starts it, and a thread with SIGTERM unblocked would let the default action end
  // the process on the spot.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  FrontOptions options;
  options.bind = bind;
  options.port = port;
  options.tlsCert = tlsCert;
  options.tlsKey = tlsKey;
  options.threads = threads;
  options.limits = limits;
  HttpFrontEnd front(service, options);
  // Cleared so that a value left by an earlier call is not reported as the reason for a failed
  // Bind().
  errno = 0;
  int bound = front.Bind();
  if (bound <= 0) {
    // Saved before the output calls below can change it; 0 leaves the reason out of the message.
    const int err = errno;  // from the failed bind, when it got that far
    std::fprintf(stderr, "cannot listen on %s:%d%s%s%s\n", bind.c_str(), port, err ? ": " : "",
                 err ? std::strerror(err) : "", tlsCert.empty() ? "" : " (check the TLS certificate and key)");
    return 2;
  }
  // The readiness line; tools and tests wait for it.
  std::printf("listening on %s:%d\n", bind.c_str(), bound);
  // Output to a pipe is held in a buffer, so without the flush a tool waiting for this line would
  // not see it.
  std::fflush(stdout);

  bool stopping = false;
  std::thread waiter([&] {
    int sig = 0;
    // Blocked signals stay pending, so one that arrives before this thread gets here is still
    // taken.
    sigwait(&stopSignals, &sig);
    stopping = true;
    front.Stop();
  });
  front.Run();
  // If Run() returns without a signal, the waiter is still inside sigwait() and join() would hang;
  // this sends it the signal it waits for.
  if (!stopping) kill(getpid(), SIGTERM);
  // The waiter uses main's locals by reference, so it has to end before they do.
  waiter.join();
  std::fprintf(stderr, "stopped\n");
  return 0;
}

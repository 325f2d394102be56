// kelt-match: a whole match of several simulated devices in one process, on
// the in-process networking service with real latency, in virtual time.
// Every member connects, the first creates the room with the match rules,
// the others join, everyone loads the map, teams are chosen automatically,
// the master runs the clock, and each member is an autopilot playing at its
// own keyboard and mouse until the goal or the clock ends the round. Prints
// the kill feed as it happens, the results table and the winner. Same
// arguments and seed, same match. With --join ROOM the members come in
// through the lobby scene instead.

#include "batch.h"
#include "match_run.h"
#include "report.h"

#include <CLI/CLI.hpp>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Kelt;

// Handed to posix_spawn, so the clients inherit this program's environment.
extern char** environ;

namespace {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kErrorsLogged = 1;  // the match ran, but something went wrong on a device
constexpr int kBadOptions = 2;
constexpr int kUnfinished = 3;    // the clock ran out of slack before the round ended

// The separator goes in front of an entry and only once something has been written, so {"TDM",
// "FFA"} gives "TDM, FFA" and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The other members of a --processes match, each a kelt-client beside
// this program; false when one could not be started.
bool StartClients(const MatchSettings& o, std::vector<pid_t>& pids, std::string& why) {
  // readlink does not terminate what it writes, so one byte of the buffer is held back for the
  // zero stored below.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    why = "cannot find this program's folder";
    return false;
  }
  self[n] = 0;
  std::string exe(self);
  // Everything up to and including the last slash is kept: /opt/kelt/kelt-match leads to
  // /opt/kelt/kelt-client.
  exe = exe.substr(0, exe.rfind('/') + 1) + "kelt-client";
  // Counting starts at 2 because member 1 plays in this process. A match with one player starts no
  // client.
  for (int m = 2; m <= o.players; ++m) {
    // Each client gets a seed of its own: with --seed 7, member 3 runs on seed 10. The strings
    // must stay alive and unmoved until the spawn, since argv points into them.
    std::vector<std::string> args{exe, "--server", o.server, "--member", std::to_string(m), "--players",
                                  std::to_string(o.players), "--map", o.map, "--mode", o.mode, "--goal",
                                  std::to_string(o.goal), "--round-seconds", std::to_string(o.roundSeconds),
                                  "--rounds", std::to_string(o.rounds), "--seed", std::to_string(o.seed + m)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, zero for success. On a failure the clients
    // started so far stay in pids, and the caller has to end them.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      why = "cannot start " + exe;
      return false;
    }
    pids.push_back(pid);
  }
  return true;
}

// Waits (bounded) for every client; the ones that failed become errors.
void WaitClients(const std::vector<pid_t>& pids, double seconds, std::vector<std::string>& errors) {
  // One deadline shared by all the clients, not a fresh allowance for each, so the whole wait is
  // bounded by about this many seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    pid_t done = 0;
    // With WNOHANG a result of 0 means the client is still running. The call comes before the time
    // check, so even with no time allowed each client is asked once whether it has already ended.
    while ((done = waitpid(pids[i], &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The first process started is member 2, so index 0 belongs to Player2.
    const std::string who = "Player" + std::to_string(i + 2);
    if (done == 0) {
      // SIGKILL cannot be ignored, so the blocking waitpid that follows returns soon. It also
      // reaps the child, which would otherwise stay behind as a zombie.
      kill(pids[i], SIGKILL);
      waitpid(pids[i], &status, 0);
      // A client that ends as unfinished is not an error here; whether the match finished is
      // judged from this process's own result.
      errors.push_back("[" + who + "] its process did not end in time");
    } else if (!WIFEXITED(status) || (WEXITSTATUS(status) != kOk && WEXITSTATUS(status) != kUnfinished)) {
      // A client killed by a signal is shown the way a shell does it, as 128 plus the signal
      // number: signal 11 gives 139.
      errors.push_back("[" + who + "] its process failed (status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
    }
  }
}

// Returns the status as well as printing, so a check in main can refuse and leave in one
// statement.
int Refuse(const std::string& message) {
  std::fprintf(stderr, "kelt-match: %s\n", message.c_str());
  return kBadOptions;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& e : v)
    if (e == s) return true;
  return false;
}

// Linux reports ru_maxrss in kilobytes, hence the single division. The figure is the peak of the
// whole process so far, not of one match.
double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// --matches: one line per match in seed order, then the balance table.
int PlayMany(const MatchSettings& o, int matches, int jobs, bool quiet, bool timing, const std::string& jsonFile) {
  const auto start = std::chrono::steady_clock::now();
  size_t errors = 0;
  bool unfinished = false;
  const std::vector<MatchResult> results = RunMatches(o, matches, jobs, [&](const MatchSettings& s, const MatchResult& r) {
    // Errors are printed and counted before the quiet test, so --quiet hides the line of a match
    // but not its errors.
    for (const std::string& e : r.errors) std::fprintf(stderr, "error: seed %llu: %s\n", static_cast<unsigned long long>(s.seed), e.c_str());
    errors += r.errors.size();
    unfinished |= !r.finished;
    if (quiet) return;
    // Stays empty in free-for-all, where RunMatch leaves teamScores empty, and the line then goes
    // straight to the winner.
    std::string score;
    if (r.teamScores.size() == 2)
      score = r.teamNames[0] + " " + std::to_string(r.teamScores[0]) + " - " + std::to_string(r.teamScores[1]) + " " +
              r.teamNames[1] + ", ";
    std::printf("seed %llu: %swinner %s, %zu kills, %.1f s%s\n", static_cast<unsigned long long>(s.seed),
                score.c_str(), r.winner.c_str(), r.kills.size(), r.simSeconds, r.finished ? "" : " (unfinished)");
  });
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\n%s", BalanceTable(results).c_str());
  std::printf("errors logged: %zu\n", errors);
  if (!jsonFile.empty()) {
    std::ofstream out(jsonFile, std::ios::binary);
    out << BatchJson(o, results);
    // A file that could not be opened ends up here too, because writing to a failed stream does
    // nothing and leaves it failed.
    if (!out) {
      std::fprintf(stderr, "kelt-match: --json: cannot write %s\n", jsonFile.c_str());
      return kErrorsLogged;
    }
  }
  if (timing)
    std::fprintf(stderr, "timing: %d matches on %d threads in %.2f wall s (%.1f matches per minute); peak memory %.1f MB\n",
                 matches, jobs, wall, matches * 60.0 / wall, PeakMegabytes());
  // Errors outrank an unfinished match: a batch with both returns 1, not 3.
  if (errors) return kErrorsLogged;
  return unfinished ? kUnfinished : kOk;
}

}  // namespace

// Parses, fills in the goals that depend on the mode, checks what needs the game data, then hands
// a batch to PlayMany or plays one match here. The checks come before any client process is
// started, so a refusal up to that point leaves nothing to clean up.
int main(int argc, char** argv) {
  MatchSettings o;
  bool quiet = false, timing = false;
  int matches = 1, jobs = 1;
  std::string jsonFile, replayFile;
  CLI::App app{"kelt-match: one match of simulated devices, each an autopilot player, on the in-process service"};
  app.get_formatter()->column_width(30);
  // Has to come before the options are added, because CLI11 copies these defaults into each new
  // option. The help then shows the values o starts with.
  app.option_defaults()->always_capture_default();
  app.add_option("--map", o.map, "map scene (one of the game data's maps)");
  app.add_option("--mode", o.mode, "game mode (TDM, FFA, CP, CTF or DM)");
  app.add_option("--players", o.players, "autopilot players, one device each")->check(CLI::Range(1, MaxRoomMembers()));
  app.add_option("--bots", o.bots, "bots in the room")->check(CLI::Range(0, MaxRoomMembers() - 1));
  app.add_option("--round-seconds", o.roundSeconds, "round time")->check(CLI::Range(10, 3600));
  // The option is kept in a variable because its count tells later whether the user gave a goal,
  // which the value alone cannot.
  CLI::Option* goal =
      app.add_option("--goal", o.goal, "kills (FFA), team points (TDM) or tickets (CP; 100 unless given) that end the round "
                     "(CTF ends at the scene's captures to win; DM plays goal + 2 rounds, 3 unless given)")
          ->check(CLI::Range(1, 1000));
  app.add_option("--rounds", o.rounds, "rounds to play (1: one match)")->check(CLI::Range(1, 20));
  app.add_flag("--friendly-fire", o.friendlyFire, "team mates can hurt each other");
  app.add_option("--seed", o.seed, "simulation seed");
  app.add_option("--latency-ms", o.latencyMs, "one-way latency of every link")->check(CLI::Range(0.0, 2000.0));
  app.add_option("--jitter-ms", o.jitterMs, "extra random delay of every message, up to")->check(CLI::Range(0.0, 1000.0));
  app.add_option("--loss", o.lossPercent, "percent of unreliable messages lost")->check(CLI::Range(0.0, 100.0));
  app.add_flag("--realtime", o.realtime, "pace the simulation to the wall clock (default: as fast as possible)");
  app.add_option("--json", jsonFile, "write a summary of the match to this file");
  app.add_option("--replay", replayFile, "write a replay of the match to this file (kelt-replay draws it)");
  app.add_flag("--quiet", quiet, "print only the results");
  app.add_flag("--log", o.log, "print every device's log");
  app.add_flag("--timing", timing, "print wall-clock figures and peak memory to stderr (and the wall time into --json)");
  app.add_option("--matches", matches, "play this many matches, seeds --seed and up, and print the balance table")
      ->check(CLI::Range(1, 100000));
  app.add_option("--jobs", jobs, "threads for --matches (0: one per core)")->check(CLI::Range(0, 256));
  app.add_option("--join", o.join, "come in through the lobby: the first member creates this room, the others join it");
  app.add_option("--server", o.server,
                 "HOST:PORT of a kelt-room-server: the members play there over UDP, paced to the wall clock "
                 "(the link options do not apply)");
  bool processes = false;
  app.add_flag("--processes", processes,
               "with --server: every member but the first plays in a kelt-client process of its own");
  app.footer(
      "Exit status: 0 the match finished with no error logged; 1 errors were logged (they are printed);\n"
      "2 bad options; 3 the round did not finish in time.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also leaves parsing by an exception for --help, with exit code 0, and app.exit prints
    // the text. Real mistakes go through Refuse, so they end with status 2 instead of CLI11's own
    // codes.
    if (e.get_exit_code() == 0) return app.exit(e);
    return Refuse(e.what());
  }
  // Only a goal that was not given is replaced: --mode CP alone plays to 100, --mode CP --goal 40
  // keeps 40.
  if (o.mode == "CP" && goal->count() == 0) o.goal = 100;
  if (o.mode == "DM" && goal->count() == 0) o.goal = 3;
  const std::vector<std::string> maps = KnownMaps(), modes = PlayableModes();
  if (!Contains(maps, o.map)) return Refuse("--map: unknown map \"" + o.map + "\" (valid: " + Joined(maps) + ")");
  if (!Contains(modes, o.mode)) return Refuse("--mode: unknown mode \"" + o.mode + "\" (valid: " + Joined(modes) + ")");
  // Each option has passed its own range check by now, but the two together can still exceed the
  // room.
  if (o.players + o.bots > MaxRoomMembers())
    return Refuse("--players, --bots: " + std::to_string(o.players + o.bots) + " actors, the room takes at most " +
                  std::to_string(MaxRoomMembers()));
  if (o.players + o.bots < 2) return Refuse("--players, --bots: a match needs at least two actors");

  if (matches > 1 && !replayFile.empty()) return Refuse("--replay: records one match; leave out --matches");
  if (matches > 1 && !o.join.empty()) return Refuse("--join: plays one match; leave out --matches");
  if (processes && (o.server.empty() || !o.join.empty() || matches > 1))
    return Refuse("--processes: needs --server, and neither --join nor --matches");
  // hardware_concurrency may return 0 when the count is unknown, so at least one thread is asked
  // for.
  if (jobs == 0) jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (matches > 1) return PlayMany(o, matches, jobs, quiet, timing, jsonFile);

  // The progress line and its escape codes are for a person watching, so they are off when output
  // goes to a file or pipe, and with --quiet.
  const bool terminal = isatty(STDOUT_FILENO) && !quiet;
  bool progressShown = false;
  // Goes back to the start of the line and erases it, so that the next output does not run into
  // the progress text. Without a progress line on screen it prints nothing.
  auto clearProgress = [&] {
    if (progressShown) std::printf("\r\x1b[K");
    progressShown = false;
  };
  // Callbacks left empty are skipped by RunMatch, which is how --quiet and output to a file are
  // handled.
  MatchObserver observer;
  if (!quiet) {
    observer.note = [](const std::string& s) { std::printf("%s\n", s.c_str()); };
    observer.kill = [&](const KillRecord& k, const std::string& text) {
      clearProgress();
      std::printf("%7.2f  %s\n", k.time, KillLine(k, text, terminal).c_str());
    };
  }
  if (terminal)
    observer.progress = [&](double t, const std::string& clock, const std::vector<int>& scores, size_t kills) {
      clearProgress();
      std::printf("%7.1f s  clock %s", t, clock.empty() ? "--:--" : clock.c_str());
      if (o.mode != "FFA" && scores.size() == 2) std::printf("  score %d - %d", scores[0], scores[1]);
      std::printf("  kills %zu", kills);
      // The progress line has no newline, so a line-buffered terminal would not show it without
      // the flush.
      std::fflush(stdout);
      progressShown = true;
    };
  o.replay = !replayFile.empty();
  std::vector<pid_t> clients;
  if (processes) {
    std::string why;
    // Makes RunMatch add Player1 alone and create the room; the clients started below are Player2
    // and up, and join it.
    o.member = 1;
    if (!StartClients(o, clients, why)) {
      std::vector<std::string> ignored;
      // With zero seconds, clients already started are killed and reaped at once. Their errors are
      // dropped because the failed start is what gets reported.
      WaitClients(clients, 0, ignored);
      return Refuse("--processes: " + why);
    }
  }
  // Not const, because failed clients are added to its errors below and so also count for the
  // table, the summary and the exit status.
  MatchResult r = RunMatch(o, observer);
  // The clients run on their own clocks and may end a little later, so they get up to 60 wall
  // seconds after this member is done.
  if (processes) WaitClients(clients, 60, r.errors);
  clearProgress();

  std::printf("\nround over at %.1f s of virtual time\n", r.simSeconds);
  if (!r.finalTitle.empty()) std::printf("final panel: %s / %s\n", r.finalTitle.c_str(), r.finalLine.c_str());
  std::printf("%s", ResultsTable(r).c_str());
  for (const std::string& e : r.errors) std::fprintf(stderr, "error: %s\n", e.c_str());
  std::printf("errors logged: %zu\n", r.errors.size());
  if (!jsonFile.empty()) {
    std::ofstream out(jsonFile, std::ios::binary);
    out << SummaryJson(o, r, timing);
    if (!out) {
      std::fprintf(stderr, "kelt-match: --json: cannot write %s\n", jsonFile.c_str());
      return kErrorsLogged;
    }
  }
  if (!replayFile.empty()) {
    std::ofstream out(replayFile, std::ios::binary);
    WriteReplay(out, r.replay);
    if (!out) {
      std::fprintf(stderr, "kelt-match: --replay: cannot write %s\n", replayFile.c_str());
      return kErrorsLogged;
    }
  }
  if (timing) {
    // The factor is simulated time over wall time: 300 simulated seconds in 10 wall seconds print
    // as 30.0x.
    std::fprintf(stderr, "timing: %.2f sim s in %.3f wall s (%.1fx); peak memory %.1f MB\n", r.simSeconds,
                 r.wallSeconds, r.simSeconds / r.wallSeconds, PeakMegabytes());
  }
  if (!r.errors.empty()) return kErrorsLogged;
  return r.finished ? kOk : kUnfinished;
}

// Whole matches as kelt-match plays them, on one thread: simulated seconds
// per wall second for team deathmatches of 8, 16 and 32 actors on the
// larger map (two autopilot players and bots), and of 8 and 16 autopilot
// players (a device each), and the process's peak memory after them.
// One 60-second round per measurement; the HUD pieces record no calls.
// Among the tests (KELT_SETTLE set) each case plays two players for 10 s.

#include "match_run.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>

using namespace Kelt;

namespace {

void BM_MatchSpeed(benchmark::State& state) {
  MatchSettings s;
  s.map = "Harbor";
  s.players = static_cast<int>(state.range(0));
  s.bots = static_cast<int>(state.range(1));
  s.roundSeconds = 60;
  if (std::getenv("KELT_SETTLE")) {
    s.players = 2;
    s.bots = 0;
    s.roundSeconds = 10;
  }
  s.goal = 1000;
  s.seed = 5;
  double sim = 0, wall = 0;
  for (auto _ : state) {
    const MatchResult r = RunMatch(s);
    sim += r.simSeconds;
    wall += r.wallSeconds;
    if (!r.errors.empty()) state.SkipWithError(r.errors.front().c_str());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["actors"] = static_cast<double>(s.players + s.bots);
  state.counters["sim_per_wall"] = wall > 0 ? sim / wall : 0.0;
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

// {players, bots}
BENCHMARK(BM_MatchSpeed)
    ->Args({2, 6})
    ->Args({2, 14})
    ->Args({2, 30})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_MAIN();

// A headless bot match on the larger map (Harbor), one device that is the
// master and plays no character: 4+4, 8+8 and 16+16 bots for a fixed
// stretch of simulated time with a fixed seed. Reported per simulated
// frame: mean and p99 time, simulated seconds per wall second, heap
// allocations after the warm-up beside the messages sent (the service
// allocates per message), and the bots' kills (that they fight).
#include <benchmark/benchmark.h>

#include "support/support.h"

#include "bots/qn_AIMananger.h"
#include "core/game_data.h"
#include "match/sim_match.h"
#include "platform/engine/device.h"
#include "platform/engine/scene.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

using namespace Kelt;

namespace {

constexpr double kFrame = 1.0 / 60.0;

double Seconds(const char* env, double fallback) {
  const char* v = std::getenv(env);
  return v ? std::atof(v) : fallback;
}

void BM_BotMatch(benchmark::State& state) {
  const int places = static_cast<int>(state.range(0));
  // KELT_SETTLE (the quick run among the tests) shortens everything.
  const bool quick = std::getenv("KELT_SETTLE") != nullptr;
  const double warmup = quick ? 1.0 : 10.0;
  const double seconds = quick ? 1.0 : Seconds("KELT_BOT_SECONDS", 300.0);
  for (auto _ : state) {
    state.PauseTiming();
    SimMatch match(1234);
    SimMember host = match.Add("Host", [](qn_GameData& gd) { gd.useCountDownOnStart = false; });
    match.WaitConnected({host}, 5);
    RoomOptions o;
    o.maxPlayers = places;
    o.customRoomProperties = NetTable{{"rTr", int32_t{100000}}, {"rGm", "TDM"}, {"rLn", "Harbor"},
                                      {"rGpr", int32_t{1}},    {"rG", int32_t{0}},  {"rAt", false},
                                      {"rFf", false},          {"rMp", int32_t{0}}, {"rWb", true}};
    match.Create(host, o);
    match.LoadMap(host, "Harbor");
    match.sim.RunFor(warmup, kFrame);
    const size_t frames = static_cast<size_t>(seconds / kFrame);
    std::vector<double> us;
    us.reserve(frames);
    state.ResumeTiming();
    const uint64_t msgs0 = host.client->stats().messagesSent;
    const uint64_t allocs0 = KeltBench::Allocations();
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames; ++i) {
      const auto a = std::chrono::steady_clock::now();
      match.sim.Step(kFrame);
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t made = KeltBench::Allocations() - allocs0;
    const uint64_t msgs = host.client->stats().messagesSent - msgs0;
    state.PauseTiming();
    std::vector<double> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0;
    for (double v : us) mean += v;
    mean /= static_cast<double>(us.size());
    state.counters["us_per_frame_mean"] = mean;
    state.counters["us_per_frame_p99"] = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    state.counters["sim_s_per_wall_s"] = seconds / wall;
    state.counters["allocs_per_frame"] = static_cast<double>(made) / static_cast<double>(frames);
    // The service allocates per message it sends: set them side by side.
    state.counters["msgs_sent_per_frame"] = static_cast<double>(msgs) / static_cast<double>(frames);
    int kills = 0, bots = 0;
    host.On([&] {
      if (qn_AIMananger* m = qn_AIMananger::Instance())
        for (auto& s : m->BotsStatistics) {
          kills += s.Kills;
          ++bots;
        }
      return 0;
    });
    state.counters["bots"] = bots;
    state.counters["kills"] = kills;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BotMatch)->Arg(8)->Arg(16)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

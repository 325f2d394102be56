// A member flooding its room with property writes of thousands of new keys
// (each write about 60 KiB, as much as one message holds): what each write
// costs the service and each other member, against an ordinary room frame.
// The room has three members: the master, a normal member and the flooder.
//
// Reported per flood write (mean over the run): service_ms (decoding and
// judging it, and what it sends), member_ms (one other member's frames
// until the write has come and gone), and the normal member's frame without
// any flood (frame_ms) as the floor. keys_held: the flooder's keys the
// normal member holds at the end.

#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"
#include "platform/net/network.h"
#include "platform/net/network_cloud.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace Kelt;

namespace {

using Clock = std::chrono::steady_clock;

struct Room3 {
  Simulation sim{11};
  NetworkCloud cloud{sim};
  Device* host;
  Device* normal;
  Device* evil;
  NetworkClient* hostC;
  NetworkClient* normalC;
  NetworkClient* evilC;
  double now = 0;
  double serviceSeconds = 0, memberSeconds = 0;

  Room3() {
    host = &sim.AddDevice("host");
    normal = &sim.AddDevice("normal");
    evil = &sim.AddDevice("evil");
    hostC = &cloud.Attach(*host);
    normalC = &cloud.Attach(*normal);
    evilC = &cloud.Attach(*evil);
    // Nicknames are one per room: each member needs its own.
    hostC->SetNickName("host");
    normalC->SetNickName("normal");
    evilC->SetNickName("evil");
    for (auto* c : {hostC, normalC, evilC}) c->ConnectUsingSettings();
    sim.RunUntil([&] { return evilC->state() == ClientState::ConnectedToMaster; }, 5);
    {
      DeviceScope s(*host);
      hostC->CreateRoom("R", RoomOptions{});
    }
    sim.RunUntil([&] { return hostC->inRoom(); }, 5);
    for (auto [d, c] : {std::pair{normal, normalC}, std::pair{evil, evilC}}) {
      DeviceScope s(*d);
      c->JoinRoom("R");
    }
    sim.RunUntil([&] { return normalC->inRoom() && evilC->inRoom(); }, 5);
    if (!normalC->inRoom() || !evilC->inRoom()) {
      std::fprintf(stderr, "bench_room_flood: the members did not join the room\n");
      std::exit(1);
    }
    now = 100;  // the manual clock below starts past the simulation's
  }

  // One frame, with the service and the normal member timed apart.
  void Frame() {
    const double dt = 1.0 / 60.0;
    now += dt;
    auto t0 = Clock::now();
    cloud.Advance(now);
    auto t1 = Clock::now();
    normal->Tick(dt);
    auto t2 = Clock::now();
    host->Tick(dt);
    evil->Tick(dt);
    serviceSeconds += std::chrono::duration<double>(t1 - t0).count();
    memberSeconds += std::chrono::duration<double>(t2 - t1).count();
  }

  size_t EvilKeysAtNormal() const {
    for (auto* p : normalC->playerList())
      if (p->actorNumber == evilC->localPlayer()->actorNumber) return p->properties.size();
    return 0;
  }
};

void BM_FloodWrite(benchmark::State& state) {
  Room3 room;
  int round = 0;
  const int keys = static_cast<int>(state.range(0));
  for (auto _ : state) {
    NetTable t;
    for (int i = 0; i < keys; ++i) t.Set("f" + std::to_string(round) + "_" + std::to_string(i), int32_t{1});
    ++round;
    {
      DeviceScope s(*room.evil);
      room.evilC->SetLocalPlayerProperties(t);
    }
    // Latency is 30 ms each way: six frames see the write through.
    for (int f = 0; f < 6; ++f) room.Frame();
  }
  state.counters["service_ms"] = 1000.0 * room.serviceSeconds / static_cast<double>(state.iterations());
  state.counters["member_ms"] = 1000.0 * room.memberSeconds / static_cast<double>(state.iterations());
  state.counters["keys_held"] = static_cast<double>(room.EvilKeysAtNormal());
}

void BM_QuietFrame(benchmark::State& state) {
  Room3 room;
  for (auto _ : state) room.Frame();
  state.counters["service_ms"] = 1000.0 * room.serviceSeconds / static_cast<double>(state.iterations());
  state.counters["member_ms"] = 1000.0 * room.memberSeconds / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_QuietFrame)->Iterations(600)->Unit(benchmark::kMillisecond);
// 5,000 keys of this shape fill one message; ten writes are enough to show
// whether the cost grows with the room.
BENCHMARK(BM_FloodWrite)->Arg(500)->Arg(5000)->Iterations(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

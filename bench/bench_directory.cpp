// The shared room directory (Redis) holding 10,000 rooms: 100 room servers
// of 100 rooms of 16 members each. A throwaway redis-server on loopback.
//
// BM_DirectoryHeartbeat: one server's heartbeat (its 100 rooms and 1,600
// users rewritten and renewed) while the directory holds all 10,000.
// BM_DirectoryList: a lobby reading every room of its app key (10,000).
// BM_DirectoryRooms/N: a lobby's heartbeat read from its kept copy while N
// servers (N x 100 rooms) changed their rooms' player counts since the last.
// BM_RemoteRoomsToLobby: the service taking the 10,000 rooms for its lobbies
// when one server's 100 changed.
// BM_DirectoryPresence: one friend's presence.

#include "common/redis_instance.h"
#include "platform/engine/simulation.h"
#include "platform/net/network_cloud.h"
#include "platform/net/room_directory.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace Kelt;

namespace {

constexpr int kServers = 100, kRoomsPerServer = 100, kMembers = 16;
const std::string kAppKey = "1.0|eu";

// One filled directory for the benchmarks that need Redis. servers, rooms and users run in
// parallel: index s in each belongs to the same server, which lets a benchmark publish that
// server's lists again. redis is declared first and so destroyed last, after the RoomDirectory
// objects that were pointed at its port.
struct FullDirectory {
  kelt_test::RedisInstance redis;
  bool up = false;
  std::vector<std::unique_ptr<RoomDirectory>> servers;
  std::vector<std::vector<ListedRoom>> rooms;
  std::vector<std::vector<OnlineUser>> users;

  FullDirectory() {
    // Without a running Redis the vectors stay empty, so callers must test up before they index
    // servers, rooms or users.
    if (!(up = redis.Start())) return;
    for (int s = 0; s < kServers; ++s) {
      RoomDirectorySettings ds;
      ds.port = static_cast<uint16_t>(redis.port());
      // Ten minutes. Most servers publish just once, here in the constructor, so their entries
      // have to outlive the whole run without a renewal.
      ds.timeToLiveMs = 600000;  // nothing expires while measured
      ds.timeoutMs = 5000;
      servers.push_back(std::make_unique<RoomDirectory>(ds));
      // These references hold for this pass only: the next emplace_back on the outer vectors may
      // move the inner ones, so they are taken afresh for each server.
      auto& rs = rooms.emplace_back();
      auto& us = users.emplace_back();
      for (int r = 0; r < kRoomsPerServer; ++r) {
        ListedRoom& lr = rs.emplace_back();
        lr.appKey = kAppKey;
        lr.info.name = "s" + std::to_string(s) + "r" + std::to_string(r);
        lr.info.maxPlayers = kMembers;
        lr.info.playerCount = kMembers;
        lr.info.customProperties = NetTable{{"rTr", 600}, {"rGm", "TDM"}, {"rLn", "Map1"}, {"rGpr", 1}, {"rAt", true},
                                            {"rCsn", "Harbour"}, {"rG", 50}, {"rFf", false}, {"rMp", 300},
                                            {"rPsw", ""}, {"rWb", false}};
        for (int m = 0; m < kMembers; ++m)
          us.push_back({"u" + std::to_string(s) + "_" + std::to_string(r) + "_" + std::to_string(m), kAppKey, lr.info.name});
      }
      // One failed publish is enough to clear up, and then every benchmark that uses the directory
      // skips itself, since its room count would no longer be 10,000.
      if (!servers.back()->Publish("10.0." + std::to_string(s) + ".1:5100", rs, us)) up = false;
    }
  }
  // Built on the first call and kept until the process exits. The library may call a benchmark
  // function several times while it settles on an iteration count, and the fill must not be
  // repeated for each; callers fetch it before their timed loop.
  static FullDirectory& Get() {
    static FullDirectory d;
    return d;
  }
};

void BM_DirectoryHeartbeat(benchmark::State& state) {
  FullDirectory& d = FullDirectory::Get();
  if (!d.up) return state.SkipWithError(("no directory: " + d.redis.reason()).c_str());
  // The address equals the one the constructor built for server 0, so this renews that server's
  // entry and does not add a 101st server.
  for (auto _ : state)
    if (!d.servers[0]->Publish("10.0.0.1:5100", d.rooms[0], d.users[0])) return state.SkipWithError("publish failed");
  state.counters["rooms"] = kRoomsPerServer;
  state.counters["users"] = kRoomsPerServer * kMembers;
}
BENCHMARK(BM_DirectoryHeartbeat)->Unit(benchmark::kMillisecond);

void BM_DirectoryList(benchmark::State& state) {
  FullDirectory& d = FullDirectory::Get();
  if (!d.up) return state.SkipWithError(("no directory: " + d.redis.reason()).c_str());
  RoomDirectorySettings ds;
  ds.port = static_cast<uint16_t>(d.redis.port());
  ds.timeoutMs = 5000;
  RoomDirectory lobby(ds);
  // Keeps the size of the last list read; the counter should show 10,000, which proves that the
  // whole directory was read.
  size_t listed = 0;
  for (auto _ : state) {
    auto l = lobby.List(kAppKey);
    if (!l) return state.SkipWithError("list failed");
    listed = l->size();
  }
  state.counters["rooms_listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_DirectoryList)->Unit(benchmark::kMillisecond);

void BM_DirectoryRooms(benchmark::State& state) {
  FullDirectory& d = FullDirectory::Get();
  if (!d.up) return state.SkipWithError(("no directory: " + d.redis.reason()).c_str());
  const int changing = static_cast<int>(state.range(0));
  RoomDirectorySettings ds;
  ds.port = static_cast<uint16_t>(d.redis.port());
  ds.timeoutMs = 5000;
  RoomDirectory lobby(ds);
  bool changed = false;
  // The first read happens before the loop, so that the timed reads start with a copy already
  // kept. fullBefore is taken after it, which keeps this read out of the full_reads counter.
  if (!lobby.Rooms(kAppKey, changed)) return state.SkipWithError("first read failed");
  size_t listed = 0;
  const uint64_t fullBefore = lobby.fullReads();
  int round = 0;
  for (auto _ : state) {
    // The servers' publishing is only the set-up for a read, so the clock stands still until the
    // changes are in Redis.
    state.PauseTiming();
    ++round;
    for (int s = 0; s < changing; ++s) {
      // Odd rounds write 15 players and even rounds 16, so two rounds in a row never publish the
      // same count. With an argument of 0 the outer loop does nothing and the read finds no new
      // changes from here.
      for (ListedRoom& r : d.rooms[s]) r.info.playerCount = kMembers - (round & 1);
      if (!d.servers[s]->Publish("10.0." + std::to_string(s) + ".1:5100", d.rooms[s], d.users[s]))
        return state.SkipWithError("publish failed");
    }
    state.ResumeTiming();
    const std::vector<DirectoryRoom>* rooms = lobby.Rooms(kAppKey, changed);
    if (!rooms) return state.SkipWithError("read failed");
    listed = rooms->size();
  }
  state.counters["rooms_listed"] = static_cast<double>(listed);
  state.counters["full_reads"] = static_cast<double>(lobby.fullReads() - fullBefore);
}
// Between two reads 0, 100 or 1,000 of the 10,000 rooms are rewritten.
BENCHMARK(BM_DirectoryRooms)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Needs no Redis: the room list is built in memory and handed straight to the cloud.
void BM_RemoteRoomsToLobby(benchmark::State& state) {
  Simulation sim;
  NetworkCloud cloud(sim);
  std::vector<RoomInfo> rooms;
  for (int s = 0; s < kServers; ++s)
    for (int r = 0; r < kRoomsPerServer; ++r) {
      RoomInfo& i = rooms.emplace_back();
      i.name = "s" + std::to_string(s) + "r" + std::to_string(r);
      i.maxPlayers = kMembers;
      i.playerCount = kMembers;
      i.customProperties = NetTable{{"rTr", 600}, {"rGm", "TDM"}, {"rLn", "Map1"}, {"rG", 50}};
      i.serverAddress = "10.0." + std::to_string(s) + ".1:5100";
    }
  // The first hand-over is left out of the timing, so each measured call replaces a list of the
  // same 10,000 rooms.
  cloud.SetRemoteRooms(kAppKey, rooms);
  int round = 0;
  for (auto _ : state) {
    ++round;
    // The list was filled server by server, so indices 0 to 99 are server 0's rooms. Round 1 sets
    // them to 15 against the 16 handed over above, round 2 back to 16, so each call brings 100
    // changed rooms.
    for (int r = 0; r < kRoomsPerServer; ++r) rooms[static_cast<size_t>(r)].playerCount = kMembers - (round & 1);
    cloud.SetRemoteRooms(kAppKey, rooms);
  }
  state.counters["rooms"] = static_cast<double>(rooms.size());
}
BENCHMARK(BM_RemoteRoomsToLobby)->Unit(benchmark::kMillisecond);

void BM_DirectoryPresence(benchmark::State& state) {
  FullDirectory& d = FullDirectory::Get();
  if (!d.up) return state.SkipWithError(("no directory: " + d.redis.reason()).c_str());
  RoomDirectorySettings ds;
  ds.port = static_cast<uint16_t>(d.redis.port());
  RoomDirectory lobby(ds);
  for (auto _ : state)
    if (!lobby.Presence("u42_7_3")) return state.SkipWithError("presence failed");
}
BENCHMARK(BM_DirectoryPresence)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

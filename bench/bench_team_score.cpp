// Team points under contention: three members of one team in a team
// deathmatch room each score a kill every frame for five seconds of virtual
// time, on links of the given latency (jitter 60 % of it). Reports the team
// points the room settles per second of virtual time beside the points
// offered per second (the floor every point counting would reach), and the
// points lost.

#include "core/extensions.h"
#include "match/qn_GameManager.h"
#include "match/qn_RoomMenu.h"
#include "match/sim_match.h"

#include <benchmark/benchmark.h>

using namespace Kelt;

namespace {

constexpr double kScoringSeconds = 5.0;
constexpr double kFrame = 1.0 / 60.0;

void BM_TeamPointsUnderContention(benchmark::State& state) {
  const double latency = static_cast<double>(state.range(0)) / 1000.0;
  double settled = 0, offered = 0;
  for (auto _ : state) {
    SimMatch match(7);
    match.cloud.SetDefaultLinkConditions(LinkConditions{latency, latency * 0.6, 0.0});
    std::vector<SimMember> members;
    for (const char* name : {"A", "B", "C"})
      members.push_back(match.Add(name, [](qn_GameData& gd) { gd.useCountDownOnStart = false; }));
    match.WaitConnected(members, 5);
    RoomOptions room;
    room.customRoomProperties = NetTable{{"rTr", int32_t{3600}}, {"rGm", "TDM"},  {"rLn", "Outpost"},
                                         {"rGpr", int32_t{1}},   {"rG", int32_t{0}}, {"rAt", false},
                                         {"rFf", false},         {"rMp", int32_t{0}}, {"rWb", false}};
    match.Create(members[0], room);
    match.LoadMap(members[0]);
    for (size_t i = 1; i < members.size(); ++i) {
      match.Join(members[i]);
      match.LoadMap(members[i]);
    }
    match.sim.RunFor(1.0);
    for (SimMember& m : members) m.On([] { qn_RoomMenu::Instance()->JoinTeam(ToInt(Team::Team1)); });
    match.sim.RunFor(1.0);
    int scored = 0;
    for (double t = 0; t < kScoringSeconds; t += kFrame) {
      for (SimMember& m : members) {
        m.On([] { qn_GameManager::Instance()->OnLocalPlayerKill(); });
        ++scored;
      }
      match.sim.Step(kFrame);
    }
    match.sim.RunFor(3.0);  // every write settles
    const int total = members[0].On([&] { return qn_Extensions::GetRoomScore(members[0].client->room(), Team::Team1); });
    settled += total;
    offered += scored;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["settled_per_s"] = settled / runs / kScoringSeconds;
  state.counters["offered_per_s"] = offered / runs / kScoringSeconds;
  state.counters["lost"] = (offered - settled) / runs;
}

}  // namespace

BENCHMARK(BM_TeamPointsUnderContention)->Arg(5)->Arg(50)->Arg(150)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

#pragma once
// Bot matches on several devices: a room that allows bots on a real map,
// and helpers to read each member's bots, bodies and statistics.

#include "match/match_fixture.h"

#include "bots/qn_AIMananger.h"
#include "bots/qn_AIShooterAgent.h"
#include "bots/qn_AIShooterHealth.h"
#include "bots/qn_AIShooterWeapon.h"
#include "core/bots_stats.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kelt_bots_test {

using namespace kelt_match_test;

inline void Quick(qn_GameData& g) {
  g.SpawnProtectedTime = 0;
  g.HealthRegeneration = false;
  g.DropGunOnDeath = false;
}

inline NetTable BotRules(const std::string& mode, int seconds = 600, int goal = 0, const std::string& map = "Outpost") {
  NetTable r = RoomRules(mode, seconds, goal);
  r.Set("rWb", true);
  r.Set("rLn", map);
  return r;
}

class BotSim : public MatchSim {
 public:
  explicit BotSim(uint64_t seed = 21) : MatchSim(seed) {}

  // Members `names` in one room of `rules` with `maxPlayers` places, each
  // in its team (None: free-for-all); the first creates it.
  std::vector<Member> Start(const std::vector<std::pair<std::string, Team>>& names, const NetTable& rules,
                            int maxPlayers, const std::string& map = "Outpost",
                            const std::function<void(qn_GameData&)>& config = Quick) {
    std::vector<Member> ms;
    for (auto& [n, t] : names) ms.push_back(Add(n, config));
    RoomOptions o;
    o.maxPlayers = maxPlayers;
    o.customRoomProperties = rules;
    EXPECT_TRUE(match.Create(ms[0], o)) << "seed " << sim.seed();
    LoadMap(ms[0], map);
    for (size_t i = 1; i < ms.size(); ++i) Enter(ms[i], map);
    sim.RunFor(1);
    for (size_t i = 0; i < ms.size(); ++i)
      if (names[i].second != Team::None) JoinTeam(ms[i], names[i].second);
      else JoinTeam(ms[i], Team::All);
    sim.RunFor(1.5);
    return ms;
  }
};

inline qn_AIMananger* Bots(Member& m) { return m.Get<qn_AIMananger>(); }

inline std::vector<BotsStats> StatsOf(Member& m) {
  return m.On([] {
    qn_AIMananger* b = qn_AIMananger::Instance();
    return b ? b->BotsStatistics : std::vector<BotsStats>{};
  });
}

inline std::string TextOf(Member& m) {
  return m.On([] {
    qn_AIMananger* b = qn_AIMananger::Instance();
    return b ? b->GetCompiledBotsData() : std::string();
  });
}

// Live bot bodies on a member, by bot name (more than one per name is a fault).
inline std::map<std::string, int> LiveBodies(Member& m) {
  return m.On([] {
    std::map<std::string, int> out;
    for (qn_AIShooterAgent* a : FindObjectsOfType<qn_AIShooterAgent>(true))
      if (!a->death) ++out[a->AIName()];
    return out;
  });
}

inline int Sum(const std::vector<BotsStats>& s, int BotsStats::*field) {
  int n = 0;
  for (auto& r : s) n += r.*field;
  return n;
}

}  // namespace kelt_bots_test

#pragma once
// Several devices in one room on the in-process service, each running a
// real map scene, in virtual time (the shared SimMatch harness, with the
// test's assertions around it).

#include "core/extensions.h"
#include "core/game_data.h"
#include "core/room_network.h"
#include "hud/qn_KillFeedHud.h"
#include "hud/qn_MatchHud.h"
#include "hud/qn_ResultsHud.h"
#include "hud/qn_RoomCamera.h"
#include "match/match_net.h"
#include "match/match_seams.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_RoomMenu.h"
#include "match/qn_RoomSettings.h"
#include "match/sim_match.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace kelt_match_test {

using namespace Kelt;

struct Member : SimMember {
  qn_MatchHud* hud() { return Get<qn_MatchHud>(); }
  qn_MatchTimeManager* timer() { return Get<qn_MatchTimeManager>(); }
  qn_GameManager* gm() { return Get<qn_GameManager>(); }
  Log& log() { return device->log(); }
};

class MatchSim {
 public:
  explicit MatchSim(uint64_t seed = 7) : match(seed), sim(match.sim), cloud(match.cloud) {}

  // A connected device with a room network; `config` edits its configuration
  // (the pre-match countdown is off unless it turns it on).
  Member Add(const std::string& name, const std::function<void(qn_GameData&)>& config = {}) {
    Member m{match.Add(name, [&](qn_GameData& gd) {
      gd.useCountDownOnStart = false;
      if (config) config(gd);
    })};
    m.device->presentation().hudCallHistory = Presentation::kAllHudCalls;  // the tests read HUD calls
    EXPECT_TRUE(match.WaitConnected({m}, 5)) << "seed " << sim.seed();
    return m;
  }

  void Create(Member& m, NetTable props) {
    RoomOptions o;
    o.customRoomProperties = std::move(props);
    ASSERT_TRUE(match.Create(m, o)) << "seed " << sim.seed();
  }
  void Join(Member& m) { ASSERT_TRUE(match.Join(m)) << "seed " << sim.seed(); }
  void JoinKeepingQueue(Member& m) { ASSERT_TRUE(match.JoinKeepingQueue(m)) << "seed " << sim.seed(); }
  void LoadMap(Member& m, const std::string& scene = "Outpost") {
    match.LoadMap(m, scene);
    sim.Step();
    sim.Step();
  }
  void Enter(Member& m, const std::string& scene = "Outpost") {
    Join(m);
    LoadMap(m, scene);
  }

  // The first member creates the room with `rules` and loads the map; the
  // others join and load it one after another.
  template <size_t N>
  std::array<Member, N> StartMatch(const char* const (&names)[N], const NetTable& rules,
                                   const std::function<void(qn_GameData&)>& config = {}) {
    std::array<Member, N> m;
    for (size_t i = 0; i < N; ++i) m[i] = Add(names[i], config);
    Create(m[0], rules);
    LoadMap(m[0]);
    for (size_t i = 1; i < N; ++i) Enter(m[i]);
    return m;
  }

  SimMatch match;
  Simulation& sim;
  NetworkCloud& cloud;
};

// As the team menu does when the player picks a team.
inline void JoinTeam(Member& m, Team t) {
  m.On([&] {
    qn_RoomMenu::Instance()->JoinTeam(ToInt(t));
    return 0;
  });
}

inline NetTable RoomRules(const std::string& mode, int seconds, int goal, RoundStyle style = RoundStyle::OneMacht) {
  return NetTable{{"rTr", int32_t{seconds}}, {"rGm", mode},           {"rLn", "Outpost"},
                  {"rGpr", ToInt(style)},    {"rG", int32_t{goal}},   {"rAt", false},
                  {"rFf", false},            {"rMp", int32_t{0}},     {"rWb", false}};
}

// What a member's copy of the tables holds (-1: missing).
inline double RoomTimeOf(Member& m) {
  return m.On([] { return MatchNet::RoomTime("RoomTime").value_or(-1.0); });
}
inline int RoomIntOf(Member& m, std::string_view key) {
  return m.On([&] { return MatchNet::RoomInt(key).value_or(-1); });
}
inline int MyInt(Member& m, std::string_view key) {
  return m.On([&] { return MatchNet::PlayerInt(*m.client->localPlayer(), key); });
}
// A team's score in a member's copy of the room, and a member's actor number.
inline int RoomScore(Member& m, Team t) {
  return m.On([&] { return qn_Extensions::GetRoomScore(m.client->room(), t); });
}
inline int Actor(Member& m) { return m.client->localActorNumber(); }

// A signed-in account that records what the match saves.
struct FakeAccount : IMatchAccount {
  struct Stats { int score, kills, deaths; };
  std::vector<Stats> stats;
  std::vector<int> playTime;
  std::vector<int> coins;
  bool pending = false;
  bool isSignedIn() const override { return true; }
  int lifetimeScore() const override { return 0; }
  void SaveStatistics(int score, int kills, int deaths) override { stats.push_back({score, kills, deaths}); }
  void SavePlayTime(int seconds) override { playTime.push_back(seconds); }
  void AddCoins(int c) override { coins.push_back(c); }
  bool hasPendingSaves() const override { return pending; }
};

inline void UseAccount(Member& m, FakeAccount& a) {
  m.On([&] { MatchAccount::Set(&a); return 0; });
}

}  // namespace kelt_match_test

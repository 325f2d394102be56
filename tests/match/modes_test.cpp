// Team deathmatch and free-for-all: goals, winners and ties.

#include "match_fixture.h"

#include "core/extensions.h"
#include "match/match_seams.h"

using namespace kelt_match_test;

namespace {

// Stands in for the map's bot manager and reports one bot, "Bot 1", whose kills the test sets
// through bestKills. It is a Component so that it can live on an object in the scene like the real
// roster.
struct FakeBots : Component, IBotRoster {
  int bestKills = 0;
  bool hasBots() const override { return true; }
  bool BestBot(std::string& name, int& kills) const override {
    name = "Bot 1";
    kills = bestKills;
    return true;
  }
};

}  // namespace

// The score starts at 48 and needs both kills to reach 50. If each member wrote its own copy plus
// one, both would write 49 and the round would never end, so the kills have to be added up on the
// way.
TEST(TeamDeathMatch, GoalEndsTheRoundOnEveryMemberAndSimultaneousKillsBothCount) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 300, 50));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(1);
  // Both join the same side, so that the two kills compete for one score.
  JoinTeam(a, Team::Team2);
  JoinTeam(b, Team::Team2);
  s.sim.RunFor(1);
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs2", int32_t{48}}}); });
  s.sim.RunFor(1);
  EXPECT_FALSE(a.timer()->isFinish);
  // Both score in the same frame from the same copy of the table.
  a.On([&] { a.gm()->OnLocalPlayerKill(); return 0; });
  // No time runs between the two calls, so B has not yet heard of A's kill.
  b.On([&] { b.gm()->OnLocalPlayerKill(); return 0; });
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish; }, 5));
  EXPECT_EQ(a.On([&] { return qn_Extensions::GetRoomScore(a.client->room(), Team::Team2); }), 50);
  EXPECT_EQ(b.hud()->Value("team2Score"), "50");
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Finishing);
  EXPECT_FALSE(a.client->room()->isOpen);  // a round ended by the goal closes the room at once
}

TEST(TeamDeathMatch, ForgedTeamScoreIsIgnored) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 300, 50));
  Member& a = m[0];
  s.sim.RunFor(1);
  // Written straight into the room properties, past the manager's kill path, so it is the reading
  // side that has to refuse it.
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{-100}}}); });
  s.sim.RunFor(0.5);
  EXPECT_EQ(a.hud()->Value("team1Score"), "0");
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "rTs1 that is not an integer of 0 or more ignored"));
}

// Nobody scores, so the 10 s round runs out at 0 to 0, far below the goal of 50.
TEST(TeamDeathMatch, TieOnTimeNamesNoOneAndNobodyWins) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 10, 50));
  Member& a = m[0];
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish; }, 15));
  EXPECT_EQ(a.hud()->Value("finalLine"), "NO ONE WON THIS ROUND!");
  EXPECT_EQ(a.hud()->Value("finalTitle"), "Return to Lobby in");
  EXPECT_FALSE(a.On([&] { return a.gm()->isLocalPlayerWinner(); }));
}

// B reaches the goal of 10 in one step through its own Kills property. Each member works out the
// result for itself, so the winner check must be true on B and false on A.
TEST(FreeForAll, GoalEndsTheRoundAndNamesTheWinner) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("FFA", 300, 10));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(1);
  b.On([&] { return b.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{10}}}); });
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish; }, 5));
  EXPECT_EQ(a.hud()->Value("leader"), "B");
  EXPECT_EQ(a.hud()->Value("finalLine"), "B WON THIS ROUND!");
  EXPECT_TRUE(b.On([&] { return b.gm()->isLocalPlayerWinner(); }));
  EXPECT_FALSE(a.On([&] { return a.gm()->isLocalPlayerWinner(); }));
  EXPECT_FALSE(a.client->room()->isOpen);  // nobody joins a round already over
}

// The goal counts only in a running round, and from the changed member's own
// kills: kills made in the countdown end nothing, and another member's
// change does not end the round on the leader's kills.
TEST(FreeForAll, TheGoalIsTheChangedMembersOwnKillsInARunningRound) {
  MatchSim s;
  // The countdown of 4 s leaves room to change kills before the round runs; half a second in, it
  // is still counting.
  auto cfg = [](qn_GameData& g) { g.useCountDownOnStart = true; g.CountDownTime = 4; };
  auto m = s.StartMatch({"A", "B", "C"}, RoomRules("FFA", 300, 5), cfg);
  Member &a = m[0], &b = m[1], &c = m[2];
  s.sim.RunFor(0.5);
  ASSERT_EQ(a.timer()->TimeState, RoomTimeState::Countdown);
  // 9 is already past the goal of 5, but the round is not running yet.
  b.On([&] { return b.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{9}}}); });
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isRoundRunning() && c.timer()->isRoundRunning(); }, 6));
  for (Member* x : {&a, &b, &c}) EXPECT_FALSE(x->timer()->isFinish) << x->name;
  // C's 1 is below the goal while B still holds 9, so a check of the leader instead of the changed
  // member would end the round here.
  c.On([&] { return c.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{1}}}); });
  s.sim.RunFor(0.5);
  for (Member* x : {&a, &b, &c}) EXPECT_FALSE(x->timer()->isFinish) << x->name << " ended on the leader's kills";
  // Now the change is B's own and the round is running, so 10 against a goal of 5 ends it.
  b.On([&] { return b.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{10}}}); });
  s.sim.RunFor(0.5);
  for (Member* x : {&a, &b, &c}) {
    EXPECT_TRUE(x->timer()->isFinish) << x->name;
    EXPECT_EQ(x->hud()->Value("finalLine"), "B WON THIS ROUND!") << x->name;
  }
}

// In offline mode the player's 10 kills at a goal of 10 end nothing, while a bot with 10 ends the
// round even though the player has only 2.
TEST(FreeForAll, OfflineOnlyABotAtTheGoalEndsTheRound) {
  struct Case {
    int playerKills, botKills;
    bool ends;
  };
  const Case cases[] = {{10, 3, false}, {2, 10, true}};
  for (const Case& c : cases) {
    MatchSim s;
    Member a = s.Add("A");
    s.Create(a, RoomRules("FFA", 300, 10));
    s.LoadMap(a);
    s.sim.RunFor(1);
    a.On([&] {
      qn_GameData::Instance().offlineMode = true;
      // The stand-in answers for the bots instead of the map's bot manager.
      if (auto* real = FindObjectOfType<IBotRoster>()) dynamic_cast<Component*>(real)->gameObject().SetActive(false);
      GameObject::Create("Bots").AddComponent<FakeBots>().bestKills = c.botKills;
      return a.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{c.playerKills}}});
    });
    s.sim.RunFor(1);
    EXPECT_EQ(a.timer()->isFinish, c.ends) << c.playerKills << " " << c.botKills;
  }
}

// Taken as a plain threshold, a goal of 0 or -3 would be met at once by a score of 80. Both the
// team score and the kills are set, so one body serves both modes.
TEST(Goals, GoalOfZeroOrLessMeansNoLimit) {
  for (const char* mode : {"TDM", "FFA"})
    for (int goal : {0, -3}) {
      MatchSim s;
      Member a = s.Add("A");
      s.Create(a, RoomRules(mode, 300, goal));
      s.LoadMap(a);
      s.sim.RunFor(1);
      a.On([&] {
        a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{80}}});
        return a.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{80}}});
      });
      s.sim.RunFor(2);
      EXPECT_FALSE(a.timer()->isFinish) << mode << " " << goal;
    }
}

// The goal of 50 is out of reach, so the 40 s clock ends the round. The leader line needs one name
// and settles equal kills by actor number, but the result treats them as a tie.
TEST(FreeForAll, TieShowsTheSameLeaderEverywhereButNoOneWins) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B", "C"}, RoomRules("FFA", 40, 50));
  Member &a = m[0], &b = m[1], &c = m[2];
  s.sim.RunFor(1);
  // C scores first, B catches up: equal kills, B has the lower actor number.
  c.On([&] { return c.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{3}}}); });
  s.sim.RunFor(0.5);
  // C has led alone for half a second, so the leader has to pass from C to B on equal kills; who
  // scored first does not matter.
  b.On([&] { return b.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{3}}}); });
  s.sim.RunFor(0.5);
  for (Member* m : {&a, &b, &c}) EXPECT_EQ(m->hud()->Value("leader"), "B") << m->device->name();
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish && c.timer()->isFinish; }, 45));
  for (Member* m : {&a, &b, &c}) {
    EXPECT_EQ(m->hud()->Value("finalLine"), "NO ONE WON THIS ROUND!") << m->device->name();
    EXPECT_FALSE(m->On([&] { return m->gm()->isLocalPlayerWinner(); })) << m->device->name();
  }
}

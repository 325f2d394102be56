// The round's end: the room reset of a new round, the results screen and the
// saves of a finished match.

#include "match_fixture.h"

#include "match/match_net.h"
#include "match/qn_GameFinish.h"
#include "platform/engine/time.h"

#include <cstdio>
#include <cstdlib>

using namespace kelt_match_test;

namespace {

// Keeps every room property update as a table of its own, so a test can tell values written
// together from values written one after the other.
struct RoomChanges : NetworkListener {
  std::vector<NetTable> seen;
  void OnRoomPropertiesUpdate(const NetTable& changed) override { seen.push_back(changed); }
};

}  // namespace

TEST(RoomReset, NewRoundResetsCountersAndBothTeamScoresInOneWrite) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 35, 0, RoundStyle::Rounds));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(1);
  JoinTeam(b, Team::Team2);
  b.On([&] { return b.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{4}}, {"Deaths", int32_t{2}}, {"Score", int32_t{200}}}); });
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{4}}, {"rTs2", int32_t{2}}}); });
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->isFinish; }, 40));
  // Added only once the round is over, so the setup write above, which also carries both scores,
  // is not taken for a reset. It is removed again before the checks, as it is destroyed ahead of
  // the simulation.
  RoomChanges seen;
  b.On([&] { b.client->AddListener(seen); return 0; });
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->roundNumber() == 2 && b.timer()->roundNumber() == 2; }, 12));
  s.sim.RunFor(1);
  b.On([&] { b.client->RemoveListener(seen); return 0; });
  int resets = 0;
  for (const NetTable& t : seen.seen) {
    // An update with one score and not the other means the reset was split, and members could for
    // a moment show half of it.
    const bool one = t.Find("rTs1") != nullptr, two = t.Find("rTs2") != nullptr;
    EXPECT_EQ(one, two) << "a team score reset written alone";
    resets += one && two;
  }
  // Without this the loop above would pass when no reset arrived at all.
  EXPECT_GE(resets, 1);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(RoomIntOf(*m, "rTs1"), 0);
    EXPECT_EQ(RoomIntOf(*m, "rTs2"), 0);
    EXPECT_EQ(m->hud()->Value("team2Score"), "0");
  }
  EXPECT_EQ(MyInt(b, "Kills"), 0);
  EXPECT_EQ(MyInt(b, "Deaths"), 0);
  EXPECT_EQ(MyInt(b, "Score"), 0);
  EXPECT_EQ(b.On([] { return MatchNet::LocalTeam(); }), Team::None);
}

// A room of automatic teams: the new round's reset clears every team, and
// every member is placed again and plays the next round.
TEST(RoomReset, AutomaticTeamsAreChosenAgainForTheNextRound) {
  MatchSim s;
  NetTable rules = RoomRules("TDM", 35, 0, RoundStyle::Rounds);
  rules.Set("rAt", true);
  auto m = s.StartMatch({"A", "B", "C"}, rules);
  ASSERT_TRUE(s.sim.RunUntil([&] { return m[0].timer()->roundNumber() == 2 && m[2].timer()->roundNumber() == 2; }, 60));
  // The round number alone does not show that a member has spawned again, so wait for a character
  // on each of them.
  ASSERT_TRUE(s.sim.RunUntil([&] {
    for (Member& x : m)
      if (!x.gm()->LocalPlayer) return false;
    return true;
  }, 6));
  int team1 = 0, team2 = 0;
  for (Member& x : m) {
    const Team t = x.On([] { return MatchNet::LocalTeam(); });
    team1 += t == Team::Team1;
    team2 += t == Team::Team2;
  }
  // The sum catches a member left without a team, which the difference would let through: 1 v 1
  // with one member unplaced is balanced too. With all three placed, 2 v 1 is the closest split.
  EXPECT_EQ(team1 + team2, 3);
  EXPECT_LE(std::abs(team1 - team2), 1);
}

// Called without arguments (as later modes and the waiting room call it),
// the reset is a new round's: the master zeroes the team scores even though
// the room holds a running clock.
TEST(RoomReset, ResetRoomWithoutArgumentsZeroesTheTeamScores) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 300, 0));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(1);
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{4}}, {"rTs2", int32_t{2}}}); });
  s.sim.RunFor(0.5);
  a.On([&] { qn_RoomSettings::Instance()->ResetRoom(); return 0; });
  s.sim.RunFor(0.5);
  for (Member* x : {&a, &b}) {
    EXPECT_EQ(RoomIntOf(*x, "rTs1"), 0) << x->name;
    EXPECT_EQ(x->hud()->Value("team2Score"), "0") << x->name;
  }
}

TEST(MatchEnd, ResultsScreenShowsEveryLineAsComposed) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 20, 0));
  Member& a = m[0];
  s.sim.RunFor(1);
  a.On([&] {
    qn_RoomMenu::Instance()->JoinTeam(ToInt(Team::Team1));
    a.gm()->Headshots = 1;
    // Team1 leads with 3 points, so A's team wins and the win bonus appears.
    a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{3}}});
    return a.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{0}}, {"Deaths", int32_t{4}}, {"Score", int32_t{100}}});
  });
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish; }, 25));
  const MatchResults r = a.Get<qn_GameFinish>()->results();
  ASSERT_GT(r.secondsPlayed, 0);
  char played[64];
  std::snprintf(played, sizeof played, "TIME PLAYED <b>%02d:%02d</b> +%d", r.secondsPlayed / 60, r.secondsPlayed % 60,
                3 * r.secondsPlayed);
  // Three points a second, then the member's score, then the win bonus. For 18 seconds: 54 + 100 +
  // 100 = 254, which is under 1000 and so earns no coins. The score line shows 75 because the
  // headshot's 25 has a line of its own, while the total takes the full 100. With no kills the
  // ratio line shows the deaths as a negative number, here -4.
  const int total = 3 * r.secondsPlayed + 100 + 100;
  struct {
    const char* field;
    std::string text;
  } lines[] = {
      {"name", "A"},
      {"kills", "KILLS: <b>0</b>"},
      {"deaths", "DEATHS: <b>4</b>"},
      {"score", "SCORE: <b>75</b>"},
      {"winBonus", "Win Match: +100"},
      {"kdr", "-4\n<size=10>KDR</size>"},
      {"timePlayed", played},
      {"headShots", "HEADSHOT! <b>1</b> +25"},
      {"totalScore", std::to_string(total) + "\n<size=9>TOTAL SCORE</size>"},
      {"coins", "+0\n<size=9>COINS</size>"},
  };
  qn_ResultsHud* hud = a.Get<qn_ResultsHud>();
  ASSERT_NE(hud, nullptr);
  for (const auto& l : lines) EXPECT_EQ(hud->Value(l.field), l.text) << l.field;
}

// The results are saved once, when the panel opens after the countdown (late
// points have settled) or when the member leaves before it; play time is
// never counted twice.
TEST(MatchEnd, OneMatchResultsSaveOnceAndPlayTimeCountsOnlyTheUnsavedSeconds) {
  // Leaving after 3 seconds comes before the panel opens, after 12 seconds once it has, so the
  // first run tests the save made on leaving and the second the one made by the panel.
  for (double leaveAfter : {3.0, 12.0}) {
    FakeAccount acc;
    MatchSim s;
    Member a = s.Add("A", [](qn_GameData& g) { g.MainMenuScene = "Harbor"; });
    UseAccount(a, acc);
    s.Create(a, RoomRules("TDM", 20, 0));
    s.LoadMap(a);
    s.sim.RunFor(1);
    JoinTeam(a, Team::Team1);
    const double spawnedAt = a.On([] { return Time::time(); });
    a.On([&] {
      a.gm()->Headshots = 2;
      a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{3}}});
      return a.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{7}}, {"Deaths", int32_t{2}}, {"Score", int32_t{1000}}});
    });
    ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish; }, 25));
    const double finishedAt = a.On([] { return Time::time(); });
    const MatchResults r = a.Get<qn_GameFinish>()->results();
    EXPECT_NEAR(r.secondsPlayed, finishedAt - spawnedAt, 1.0);
    // Whole-number division: 7 kills to 2 deaths give 3.
    EXPECT_EQ(r.kdr, 3);
    EXPECT_EQ(r.winBonus, 100);
    EXPECT_EQ(r.totalScore, 3 * r.secondsPlayed + 1000 + 100);
    // With 19 seconds played the total is 57 + 1100 = 1157, and the division drops the rest,
    // leaving the 1 coin checked below.
    EXPECT_EQ(r.coins, r.totalScore / 1000);
    // Two headshots at 25 each are shown apart: 1000 - 50 = 950.
    EXPECT_EQ(a.Get<qn_ResultsHud>()->Value("score"), "SCORE: <b>950</b>");
    EXPECT_TRUE(acc.stats.empty()) << "saved before late points could settle";
    // A mode that ends the match as well, then the menu: no second save.
    a.On([&] { qn_GameFinish::Instance()->CollectData(); return 0; });
    s.sim.RunFor(leaveAfter);
    const double leftAt = a.On([] { return Time::time(); });
    a.On([&] { qn_RoomMenu::Instance()->LeftOfRoom(); return 0; });
    s.sim.RunFor(1);
    ASSERT_EQ(acc.stats.size(), 1u) << leaveAfter;
    // The saved total is the one taken when the round finished; the seconds spent afterwards add
    // nothing to it.
    EXPECT_EQ(acc.stats[0].score, r.totalScore);
    EXPECT_EQ(acc.stats[0].kills, 7);
    EXPECT_EQ(acc.stats[0].deaths, 2);
    ASSERT_EQ(acc.coins.size(), 1u) << leaveAfter;
    EXPECT_EQ(acc.coins[0], 1);
    int played = 0;
    for (int v : acc.playTime) played += v;
    EXPECT_NEAR(played, leftAt - spawnedAt, 1.0) << leaveAfter;
    // Leaving late makes two saves: the panel's, then one at the exit for the seconds since.
    // Leaving early makes a single save that covers everything. Either way the sum runs from the
    // spawn to the exit, past the end of the round.
    EXPECT_EQ(acc.playTime.size(), leaveAfter > 10 ? 2u : 1u) << leaveAfter;
  }
}

TEST(MatchEnd, RepeatedPlayTimeSavesAddUpToThePlayedTime) {
  FakeAccount acc;
  MatchSim s;
  Member a = s.Add("A");
  UseAccount(a, acc);
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.sim.RunFor(1);
  JoinTeam(a, Team::Team1);
  const double from = a.On([] { return Time::time(); });
  // Saves 1.6 s apart: rounding each one would count 2 s every time.
  for (int i = 0; i < 10; ++i) {
    // Ten waits make about 16 seconds. Rounding each would give 20 and dropping the fractions 10,
    // so a save has to carry its remainder to the next.
    s.sim.RunFor(1.6);
    a.On([&] { a.gm()->SavePlayTime(); return 0; });
  }
  const double played = a.On([] { return Time::time(); }) - from;
  int total = 0;
  for (int v : acc.playTime) total += v;
  EXPECT_NEAR(total, played, 1.0);
}

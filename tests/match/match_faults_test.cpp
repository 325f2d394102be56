// Clock hand-overs, goals and winners, saves and leaving, spawning, relays
// and peers that are not trusted.

#include "match_fixture.h"

#include "core/extensions.h"
#include "core/network_callbacks.h"
#include "core/properties_keys.h"
#include "match/match_net.h"
#include "match/match_seams.h"
#include "match/qn_GameFinish.h"
#include "match/qn_PingKick.h"
#include "platform/engine/time.h"

using namespace kelt_match_test;

namespace {

// Appends the arguments of each save to a vector, so a test can check both what was saved and how
// many times the match code asked for it.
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

// Set runs inside On so that it takes effect on this member's device. The account is passed by
// address and has to outlive the match, so the tests declare it before MatchSim.
void UseAccount(Member& m, FakeAccount& a) {
  m.On([&] { MatchAccount::Set(&a); return 0; });
}

double RoomTimeOf(Member& m) {
  return m.On([] { return MatchNet::RoomTime("RoomTime").value_or(-1.0); });
}
int RoomIntOf(Member& m, std::string_view key) {
  return m.On([&] { return MatchNet::RoomInt(key).value_or(-1); });
}
int MyInt(Member& m, std::string_view key) {
  return m.On([&] { return MatchNet::PlayerInt(*m.client->localPlayer(), key); });
}

// Keeps each delivered change as its own table: keys found together came in one update, while keys
// written apart end up in different entries.
struct RoomChanges : NetworkListener {
  std::vector<NetTable> seen;
  void OnRoomPropertiesUpdate(const NetTable& changed) override { seen.push_back(changed); }
};

}  // namespace

// --- the clock -----------------------------------------------------------------

TEST(MatchClockFaults, NonMasterWaitsForTheNewRoundsReferenceInsteadOfReFinishing) {
  // The goal is 0, so the 35 s clock alone ends round 1. B then starts round 2 while the table
  // still holds round 1's expired start, and must wait for the new one instead of finishing again.
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 35, 0, RoundStyle::Rounds));
  s.LoadMap(a);
  s.Enter(b);
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish; }, 40)) << "seed " << s.sim.seed();
  const double oldRef = RoomTimeOf(b);
  // The master's link turns very slow: its new round's reference reaches B
  // long after B has started its own part of round 2.
  s.cloud.SetLinkConditions(*a.client, LinkConditions{8.0, 0.0, 0.0});
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->roundNumber() == 2; }, 12));
  int finishes = 0;
  bool was = b.timer()->isFinish;
  // Steps one at a time and counts changes of isFinish from false to true. Reading the flag once
  // at the end could miss a finish that another round had already followed.
  for (int i = 0; i < 11 * 60; ++i) {
    s.sim.Step();
    if (b.timer()->isFinish && !was) ++finishes;
    was = b.timer()->isFinish;
  }
  EXPECT_EQ(finishes, 0) << "B finished round 2 on round 1's reference";
  EXPECT_GT(RoomTimeOf(b), oldRef);
  EXPECT_GT(b.timer()->CurrentTime, 5.f);
}

// B joins at the start but loads its map after 53 s. About 58 of the 60 s are gone when A leaves,
// so B must accept the old reference and finish within the next 3 s.
TEST(MatchClockFaults, NewMasterWithAnExpiredReferenceFinishesTheRound) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 60, 0));
  s.LoadMap(a);
  s.Join(b);
  s.sim.RunFor(53);
  s.LoadMap(b);  // B's own clock starts less than 7 s before the end
  s.sim.RunFor(5);
  const double ref = RoomTimeOf(b);
  a.On([&] { return a.client->LeaveRoom(); });
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.client->isMasterClient(); }, 2));
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->isFinish; }, 3)) << "the new master restarted the round";
  // An unchanged reference shows that B finished on the old master's start time and did not
  // publish its own.
  EXPECT_DOUBLE_EQ(RoomTimeOf(b), ref);
}

TEST(MatchClockFaults, RoundTimeOfZeroOrLessIsLoggedAndTheClockDoesNotRun) {
  for (int seconds : {0, -5}) {
    MatchSim s;
    Member a = s.Add("A");
    s.Create(a, RoomRules("TDM", seconds, 0));
    s.LoadMap(a);
    // A clock that took 0 or -5 as a real length would have finished long before these 10 s are
    // over.
    s.sim.RunFor(10);
    EXPECT_FALSE(a.timer()->isFinish) << seconds;
    EXPECT_EQ(a.timer()->CurrentTime, 0.f) << seconds;
    EXPECT_TRUE(a.log().Contains(LogLevel::Error, "Round time of " + std::to_string(seconds) +
                                                      " s: the match clock does not run"))
        << seconds;
  }
}

// B is in the room without a map when it becomes master. Loading the map must take the clock and
// the scores from the room table; a new start or zeroed scores would wipe a match already under
// way.
TEST(MatchClockFaults, MemberBecomingMasterWhileLoadingAdoptsTheRunningMatch) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 120, 50));
  s.LoadMap(a);
  s.sim.RunFor(2);
  JoinTeam(a, Team::Team1);
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{5}}, {"rTs2", int32_t{3}}}); });
  s.sim.RunFor(10);
  const double ref = RoomTimeOf(a);
  s.Join(b);
  a.On([&] { return a.client->LeaveRoom(); });
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.client->isMasterClient(); }, 2));
  s.LoadMap(b);
  s.sim.RunFor(2);
  EXPECT_DOUBLE_EQ(RoomTimeOf(b), ref);
  EXPECT_TRUE(b.timer()->Initialized);
  // The waits add up to 2 + 10 + 2 = 14 s, and joining and the hand-over take a little more, so
  // about 105 of the 120 s remain. A restarted clock would show about 118.
  EXPECT_NEAR(b.timer()->CurrentTime, 120 - 15, 1.5f);
  EXPECT_EQ(RoomIntOf(b, "rTs1"), 5);
  EXPECT_EQ(RoomIntOf(b, "rTs2"), 3);
  EXPECT_EQ(b.hud()->Value("team1Score"), "5");
  EXPECT_EQ(b.gm()->GameMatchState, MatchState::Playing);
}

// With a goal of 1, B's single kill ends round 1. A's link lags by a second, so A leaves before it
// has written the new start and the zeroed scores, and B has to write them as the new master.
TEST(MatchClockFaults, NewMasterDoesTheNewRoundTheOldMasterMissed) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.cloud.SetLinkConditions(*a.client, LinkConditions{1.0, 0.0, 0.0});
  s.Create(a, RoomRules("TDM", 120, 1, RoundStyle::Rounds));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(3);
  JoinTeam(b, Team::Team2);
  s.sim.RunFor(3);
  const double ref1 = RoomTimeOf(b);
  b.On([&] { b.gm()->OnLocalPlayerKill(); return 0; });  // the goal: B ends the round a second before A
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->roundNumber() == 2; }, 13));
  // Had A already reached round 2, it could have done the reset itself, and the checks below would
  // say nothing about B.
  ASSERT_EQ(a.timer()->roundNumber(), 1);
  a.On([&] { return a.client->LeaveRoom(); });  // before its own part of round 2
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.client->isMasterClient(); }, 4));
  s.sim.RunFor(1);
  EXPECT_GT(RoomTimeOf(b), ref1);
  EXPECT_EQ(RoomIntOf(b, "rTs1"), 0);
  EXPECT_EQ(RoomIntOf(b, "rTs2"), 0);
  EXPECT_TRUE(b.client->room()->isOpen);
  EXPECT_EQ(b.gm()->GameMatchState, MatchState::Playing);
  s.sim.RunFor(10);
  EXPECT_FALSE(b.timer()->isFinish);
  // At most 4 + 1 + 10 s have passed since A was told to leave, so a 120 s round that B started on
  // becoming master still has more than 100 s left.
  EXPECT_GT(b.timer()->CurrentTime, 100.f);
}

// --- goals and winners ---------------------------------------------------------

TEST(GoalFaults, GoalOfZeroOrLessMeansNoLimit) {
  // TDM compares the goal with the team score and FFA with a player's kills, so the body sets both
  // to 80 and serves either mode. With 300 s on the clock, time cannot end the round here.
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

// Nobody reaches the goal of 50, so the 40 s clock ends the round with B and C level on 3 kills.
TEST(GoalFaults, FreeForAllTieNamesTheSameLeaderEverywhereAndNobodyWins) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B"), c = s.Add("C");
  s.Create(a, RoomRules("FFA", 40, 50));
  s.LoadMap(a);
  s.Enter(b);
  s.Enter(c);
  s.sim.RunFor(1);
  // C scores first, B catches up: equal kills, B has the lower actor number.
  c.On([&] { return c.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{3}}}); });
  s.sim.RunFor(0.5);
  b.On([&] { return b.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{3}}}); });
  s.sim.RunFor(0.5);
  for (Member* m : {&a, &b, &c}) EXPECT_EQ(m->hud()->Value("leader"), "B") << m->device->name();
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish && c.timer()->isFinish; }, 45));
  for (Member* m : {&a, &b, &c}) {
    EXPECT_EQ(m->hud()->Value("finalLine"), "B WON THIS ROUND!") << m->device->name();
    // The final line names B, yet this stays false even on B: leading a tie and winning are
    // separate results.
    EXPECT_FALSE(m->On([&] { return m->gm()->isLocalPlayerWinner(); })) << m->device->name();
  }
}

// --- the room reset of a rounds room ------------------------------------------

TEST(RoomResetFaults, NewRoundResetsCountersAndBothTeamScoresInOneWrite) {
  // B gets a team and non-zero counters, and the room gets scores of 4 and 2, so the values
  // checked at the end can only be right if the new round changed them.
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 35, 0, RoundStyle::Rounds));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  JoinTeam(b, Team::Team2);
  b.On([&] { return b.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{4}}, {"Deaths", int32_t{2}}, {"Score", int32_t{200}}}); });
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{4}}, {"rTs2", int32_t{2}}}); });
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->isFinish; }, 40));
  RoomChanges seen;
  // Added after round 1 has ended, so the scores written during the set-up are not recorded. The
  // listener is a local variable and is removed again before it is destroyed.
  b.On([&] { b.client->AddListener(seen); return 0; });
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->roundNumber() == 2 && b.timer()->roundNumber() == 2; }, 12));
  s.sim.RunFor(1);
  b.On([&] { b.client->RemoveListener(seen); return 0; });
  int resets = 0;
  for (const NetTable& t : seen.seen) {
    // A change of RoomTime alone gives false and false and passes uncounted; both scores together
    // give true and true and add 1 to resets; one score without the other fails.
    const bool one = t.Find("rTs1") != nullptr, two = t.Find("rTs2") != nullptr;
    EXPECT_EQ(one, two) << "a team score reset written alone";
    resets += one && two;
  }
  // Without a recorded reset the loop above would have passed on no evidence.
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

// --- saves and the results screen ------------------------------------------------

TEST(SaveFaults, OneMatchResultsSaveOnceAndPlayTimeCountsOnlyTheUnsavedSeconds) {
  // The spawn comes about 1 s into the 20 s round, so roughly 19 s are played: 3 * 19 + 1000 + 100
  // = 1157 points, and 1157 / 1000 = 1 coin in integer division.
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
  // 7 kills to 2 deaths is 3.5, and the result keeps the whole part.
  EXPECT_EQ(r.kdr, 3);
  EXPECT_EQ(r.winBonus, 100);
  EXPECT_EQ(r.totalScore, 3 * r.secondsPlayed + 1000 + 100);
  EXPECT_EQ(r.coins, r.totalScore / 1000);
  EXPECT_EQ(a.Get<qn_ResultsHud>()->Value("score"), "SCORE: <b>950</b>");
  // A mode that ends the match as well, then the menu: no second save.
  a.On([&] { qn_GameFinish::Instance()->CollectData(); return 0; });
  // These 3 s fall between the save at the finish and the one on leaving, and become the second
  // play time entry. Statistics and coins must not be saved again.
  s.sim.RunFor(3);
  a.On([&] { qn_RoomMenu::Instance()->LeftOfRoom(); return 0; });
  s.sim.RunFor(1);
  ASSERT_EQ(acc.stats.size(), 1u);
  EXPECT_EQ(acc.stats[0].score, r.totalScore);
  EXPECT_EQ(acc.stats[0].kills, 7);
  EXPECT_EQ(acc.stats[0].deaths, 2);
  ASSERT_EQ(acc.coins.size(), 1u);
  EXPECT_EQ(acc.coins[0], 1);
  ASSERT_EQ(acc.playTime.size(), 2u);
  EXPECT_NEAR(acc.playTime[0], r.secondsPlayed, 1);
  EXPECT_NEAR(acc.playTime[1], 3, 1);  // only the seconds after the first save
}

// Each way gets its own account and simulation, so saves cannot mix. Idle and Ping run until the
// game itself removes the member; the other three are triggered after 5 s of play.
TEST(SaveFaults, EveryWayOfLeavingSavesUnsavedPlayTimeOnce) {
  enum class Way { Menu, Idle, Ping, Kick, Disconnect };
  for (Way way : {Way::Menu, Way::Idle, Way::Ping, Way::Kick, Way::Disconnect}) {
    const int w = static_cast<int>(way);
    FakeAccount acc;
    MatchSim s;
    Member a = s.Add("A", [&](qn_GameData& g) {
      g.DetectAFK = way == Way::Idle;
      g.AFKTimeLimit = 20.f;
    });
    UseAccount(a, acc);
    NetTable rules = RoomRules("TDM", 300, 0);
    if (way == Way::Ping) {
      rules.Set("rMp", int32_t{100});
      s.cloud.SetLinkConditions(*a.client, LinkConditions{0.2, 0.0, 0.0});
    }
    s.Create(a, rules);
    s.LoadMap(a);
    s.sim.RunFor(1);
    JoinTeam(a, Team::Team1);
    const double spawnedAt = a.On([] { return Time::time(); });
    s.sim.RunFor(5);
    if (way == Way::Menu) a.On([&] { qn_RoomMenu::Instance()->LeftOfRoom(); return 0; });
    if (way == Way::Kick) a.On([&] { return a.client->LeaveRoom(); });  // removed from the room
    if (way == Way::Disconnect) a.On([&] { a.client->Disconnect(); return 0; });
    double leftAt = 0;
    ASSERT_TRUE(s.sim.RunUntil([&] { return !a.client->inRoom(); }, 30)) << w;
    leftAt = a.On([] { return Time::time(); });
    // Gives a second save made after leaving time to show up as an extra entry.
    s.sim.RunFor(3);
    ASSERT_EQ(acc.playTime.size(), 1u) << w;
    EXPECT_NEAR(acc.playTime[0], leftAt - spawnedAt, 1.0) << w;
  }
}

// The player is still in the map 9 s after asking to leave and in the lobby 4 s later, so the wait
// ends by itself between 9 and 13 s even though the account stays pending.
TEST(SaveFaults, WaitForPendingSavesBeforeTheLobbyHasATimeOut) {
  FakeAccount acc;
  acc.pending = true;  // the account server never answers
  MatchSim s;
  Member a = s.Add("A", [](qn_GameData& g) { g.MainMenuScene = "Harbor"; });
  UseAccount(a, acc);
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.sim.RunFor(1);
  a.On([&] { qn_RoomMenu::Instance()->LeftOfRoom(); return 0; });
  s.sim.RunFor(9);
  EXPECT_EQ(a.device->scenes().activeScene().name(), "Outpost");
  s.sim.RunFor(4);
  EXPECT_EQ(a.device->scenes().activeScene().name(), "Harbor");
}

// --- spawning and relays ---------------------------------------------------------

TEST(SpawnFaults, ModeRelaysAreDetachedWhenTheSceneGoes) {
  // The new scene's mode adds as many handlers as the old one had, so an equal count means that
  // the old ones were removed. One left behind would raise the count and be called for an object
  // that is gone.
  MatchSim s;
  Member a = s.Add("A");
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.sim.RunFor(1);
  const size_t relays = a.On([] { return qn_NetworkCallbacks::RoomPropertiesUpdate().size(); });
  s.LoadMap(a, "Harbor");
  s.sim.RunFor(1);
  EXPECT_EQ(a.On([] { return qn_NetworkCallbacks::RoomPropertiesUpdate().size(); }), relays);
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{2}}}); });
  s.sim.RunFor(0.5);  // only the new scene's mode hears it (a dead one would crash here)
  EXPECT_EQ(a.hud()->Value("team1Score"), "2");
}

// Team1 first loses its own points and still spawns from the others; then the remaining lists are
// emptied and the spawn must fail. LocalPlayer must be null afterwards, although the first call
// had just created a character.
TEST(SpawnFaults, EmptySpawnListsFallBackOrRefuseAndAFailedCreationIsReported) {
  MatchSim s;
  Member a = s.Add("A");
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.sim.RunFor(0.5);
  a.On([&] {
    qn_GameManager* gm = qn_GameManager::Instance();
    gm->DeltaSpawnPoint.clear();
    EXPECT_TRUE(gm->SpawnPlayer(Team::Team1));  // any other point
    EXPECT_NE(gm->LocalPlayer.get(), nullptr);
    gm->AllSpawnPoints.clear();
    gm->ReconSpawnPoint.clear();
    EXPECT_FALSE(gm->SpawnPlayer(Team::Team1));
    EXPECT_EQ(gm->LocalPlayer.get(), nullptr);
    return 0;
  });
  EXPECT_TRUE(a.log().Contains(LogLevel::Error, "No spawn point in this scene: the character is not created"));
  // Outside a room the service refuses to create the character.
  Member b = s.Add("B");
  // B loads the map without creating or joining a room, which is what makes the spawn below fail.
  s.LoadMap(b);
  s.sim.RunFor(0.5);
  EXPECT_FALSE(b.On([&] { return b.gm()->SpawnPlayer(Team::Team1); }));
  EXPECT_FALSE(b.gm()->EnterInGamePlay);
}

// --- peers are not trusted ---------------------------------------------------------

TEST(PeerFaults, MatchAndClockCallsOnlyFromTheMasterAndInRange) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(2);
  ASSERT_EQ(a.gm()->GameMatchState, MatchState::Playing);
  // The first four rows come from B, which is not the master, so the sender is the reason to
  // refuse them. The last four come from the master with a value out of range. The log text is
  // expected on the receiving side.
  struct Case { bool fromMaster; bool timerView; const char* rpc; int value; const char* log; };
  const Case cases[] = {
      {false, false, "RPCMatchState", 3, "RPCMatchState from a member that is not the master client ignored"},
      {false, false, "RPCSyncGame", 3, "RPCSyncGame from a member that is not the master client ignored"},
      {false, true, "RpcStartTime", 3, "RpcStartTime from a member that is not the master client ignored"},
      {false, true, "RpcCountDown", 0, "RpcCountDown from a member that is not the master client ignored"},
      {true, false, "RPCMatchState", 99, "RPCMatchState with an invalid state ignored"},
      {true, false, "RPCSyncGame", -1, "RPCSyncGame with an invalid state ignored"},
      {true, true, "RpcStartTime", -1, "RpcStartTime with an invalid delay ignored"},
      {true, true, "RpcCountDown", 100000, "RpcCountDown with an invalid count ignored"},
  };
  for (const Case& c : cases) {
    Member& from = c.fromMaster ? a : b;
    Member& to = c.fromMaster ? b : a;
    from.On([&] {
      NetworkView* v = c.timerView ? from.timer()->networkView() : from.gm()->networkView();
      // Sent straight through the view, past the sender's own timer and manager methods, so the
      // receiver's checks are what has to stop it.
      v->RPC(c.rpc, to.client->localActorNumber(), {NetValue(int32_t{c.value})});
      return 0;
    });
    s.sim.RunFor(0.5);
    EXPECT_TRUE(to.log().Contains(LogLevel::Warning, c.log)) << c.rpc << " " << c.value;
  }
  s.sim.RunFor(4);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(m->gm()->GameMatchState, MatchState::Playing) << m->device->name();
    EXPECT_EQ(m->timer()->TimeState, RoomTimeState::Started) << m->device->name();
    // About 2 + 8 * 0.5 + 4 = 10 s have passed since B entered, so some 290 of the 300 s remain if
    // none of the calls disturbed the clock.
    EXPECT_GT(m->timer()->CurrentTime, 280.f) << m->device->name();
  }
}

TEST(PeerFaults, NoticesOnlyFromTheMemberTheyNameOrTheMaster) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  // A notice is shown if it names its sender or comes from A, the master. Bob begins with B's
  // name, so that row fails if the code compares just the start of the text and not the whole
  // name.
  struct Case { bool fromMaster; bool highlight; const char* name; const char* text; bool shown; };
  const Case cases[] = {
      {false, true, "A", "Join in  Team1", false},
      {false, true, "B", "Join in  Team2", true},
      {true, true, "B", "captured the flag", true},
      {false, false, "A Joined in the match", nullptr, false},
      {false, false, "Bob Joined in the match", nullptr, false},
      {false, false, "B Joined in the match", nullptr, true},
      {true, false, "B Left of match", nullptr, true},
  };
  for (const Case& c : cases) {
    Member& from = c.fromMaster ? a : b;
    // Taken anew for each row, because a shown notice adds an entry. A's feed is read even when A
    // sends, as the service delivers to the sender too.
    const size_t before = a.Get<qn_KillFeedHud>()->entries().size();
    from.On([&] {
      qn_KillFeed* f = qn_KillFeed::Instance();
      if (c.highlight) f->SendTeamHighlightMessage(c.name, c.text, Team::Team1);
      else f->SendMessageEvent(c.name, false);
      return 0;
    });
    s.sim.RunFor(0.5);
    EXPECT_EQ(a.Get<qn_KillFeedHud>()->entries().size(), before + (c.shown ? 1 : 0)) << c.name;
  }
}

// The room's limit of 10000 keeps the regular check quiet while the ping is measured. The limit is
// then set to that ping and the check called by hand, with no step in between that could change
// either.
TEST(PeerFaults, PingEqualToTheLimitStartsTheKick) {
  MatchSim s;
  Member a = s.Add("A");
  s.cloud.SetLinkConditions(*a.client, LinkConditions{0.05, 0.0, 0.0});
  NetTable rules = RoomRules("TDM", 300, 0);
  rules.Set("rMp", int32_t{10000});
  s.Create(a, rules);
  s.LoadMap(a);
  s.sim.RunFor(2);
  a.On([&] {
    qn_PingKick* k = qn_PingKick::Instance();
    k->MaxRoomPing = a.client->GetPing();
    EXPECT_GT(k->MaxRoomPing, 0);
    k->CheckPing();
    EXPECT_TRUE(k->startKickingByPing);
    return 0;
  });
  EXPECT_EQ(a.hud()->Value("pingWarning"), "shown");
}

// With a limit of 3 the choice is still offered after three changes and goes after the fourth. Odd
// changes pick Team2 and even ones Team1, so each pick really changes the team.
TEST(PeerFaults, ChangeTeamIsOfferedUntilTheFourthChange) {
  MatchSim s;
  Member a = s.Add("A", [](qn_GameData& g) { g.CanChangeTeam = true; g.MaxChangeTeamTimes = 3; });
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.sim.RunFor(0.5);
  JoinTeam(a, Team::Team1);  // the first choice does not count
  for (int change = 1; change <= 4; ++change) {
    s.sim.RunFor(0.3);
    EXPECT_EQ(a.hud()->Value("changeTeam"), "offered") << change;
    JoinTeam(a, change % 2 ? Team::Team2 : Team::Team1);
  }
  s.sim.RunFor(0.3);
  EXPECT_EQ(a.hud()->Value("changeTeam"), "hidden");
}

// Ten saves 1.6 s apart make 16 s. Rounding each would give 20 and cutting each off would give 10,
// both beyond the 1 s tolerance, so the fraction left out of one save has to count in a later one.
TEST(SaveFaults, RepeatedPlayTimeSavesAddUpToThePlayedTime) {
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
    s.sim.RunFor(1.6);
    a.On([&] { a.gm()->SavePlayTime(); return 0; });
  }
  const double played = a.On([] { return Time::time(); }) - from;
  int total = 0;
  for (int v : acc.playTime) total += v;
  EXPECT_NEAR(total, played, 1.0);
}

// The round clock: the published start, the countdown, closing the room, stale
// references and hand-overs between masters.

#include "match_fixture.h"

#include "match/match_net.h"

using namespace kelt_match_test;

TEST(MatchClock, LateJoinerSeesSameRemainingTime) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 120, 50));
  s.LoadMap(a);
  s.sim.RunFor(20);
  ASSERT_TRUE(a.timer()->Initialized) << "seed " << s.sim.seed();
  ASSERT_GT(RoomTimeOf(a), 0.0);
  s.Enter(b);
  s.sim.RunFor(2);
  ASSERT_TRUE(b.timer()->Initialized);
  EXPECT_NEAR(a.timer()->CurrentTime, b.timer()->CurrentTime, 0.1f);
  EXPECT_NEAR(a.timer()->CurrentTime, 120 - 22, 0.5f);
  EXPECT_EQ(a.hud()->Value("time"), b.hud()->Value("time"));
  EXPECT_EQ(b.gm()->GameMatchState, MatchState::Playing);
}

TEST(MatchClock, CountdownShowsSixToZeroThenStartsTheClock) {
  MatchSim s;
  Member a = s.Add("A", [](qn_GameData& g) { g.useCountDownOnStart = true; g.CountDownTime = 7; });
  s.Create(a, RoomRules("TDM", 120, 50));
  s.LoadMap(a);
  std::vector<std::string> shown;
  for (int i = 0; i < 9 * 60; ++i) {
    s.sim.Step();
    const HudCall* c = a.hud()->Last("ShowCountdown");
    if (c && (shown.empty() || shown.back() != c->args[0])) shown.push_back(c->args[0]);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"6", "5", "4", "3", "2", "1", "0"}));
  EXPECT_TRUE(a.timer()->Initialized);
  EXPECT_EQ(a.timer()->TimeState, RoomTimeState::Started);
  EXPECT_GT(a.timer()->CurrentTime, 115.f);
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Playing);
}

TEST(MatchClock, RoomClosesAtThirtySecondsAndReopensAfterARoundsRound) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 45, 50, RoundStyle::Rounds));
  Member& a = m[0];
  s.sim.RunFor(13);
  EXPECT_TRUE(a.client->room()->isOpen);
  s.sim.RunFor(4);
  EXPECT_FALSE(a.client->room()->isOpen);
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish; }, 40));
  EXPECT_FALSE(a.client->room()->isOpen);
  ASSERT_TRUE(s.sim.RunUntil([&] { return !a.timer()->isFinish; }, 12));
  s.sim.RunFor(0.5);
  EXPECT_TRUE(a.client->room()->isOpen);
  EXPECT_EQ(a.timer()->roundNumber(), 2);
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Playing);
}

TEST(MatchClock, StaleReferenceRightAfterLoadingResynchronisesInsteadOfFinishing) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 120, 50));
  s.LoadMap(a);
  s.sim.RunFor(2);
  // The table holds an old round's start (as when the master's new one is late).
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"RoomTime", static_cast<float>(a.client->time() - 500)}}); });
  s.sim.RunFor(0.5);
  s.Enter(b);
  s.sim.RunFor(3);
  EXPECT_FALSE(b.timer()->isFinish);
  // The master re-publishes: the member follows the change.
  a.On([&] { a.timer()->Refresh(); return 0; });
  s.sim.RunFor(1);
  EXPECT_FALSE(b.timer()->isFinish);
  EXPECT_NEAR(b.timer()->CurrentTime, 119.f, 1.f);
}

// The stale-reference guard counts 7 s from this member's last clock start,
// not from the scene's load: round 2 of a rounds room is long past 7 s.
TEST(MatchClock, StaleReferenceRightAfterANewRoundResynchronisesInsteadOfFinishing) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 35, 0, RoundStyle::Rounds));
  Member &a = m[0], &b = m[1];
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->roundNumber() == 2 && b.timer()->roundNumber() == 2; }, 50));
  s.sim.RunFor(1);
  // Newer than round 1's start, and already over.
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"RoomTime", static_cast<float>(a.client->time() - 36)}}); });
  s.sim.RunFor(3);
  EXPECT_FALSE(b.timer()->isFinish);
  a.On([&] { a.timer()->Refresh(); return 0; });
  s.sim.RunFor(1);
  EXPECT_FALSE(b.timer()->isFinish);
  EXPECT_NEAR(b.timer()->CurrentTime, 34.f, 1.f);
}

// A mode's next inner round with a countdown, after the paused clock's own
// time ran out: the master's new reference reaches the others before the
// call that ends the countdown, so nobody starts the round on the old one.
TEST(MatchClock, CountdownEndTakesTheNewReferenceNotTheLastRoundsOne) {
  MatchSim s;
  auto cfg = [](qn_GameData& g) { g.useCountDownOnStart = true; g.CountDownTime = 4; };
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 20, 0), cfg);
  Member &a = m[0], &b = m[1];
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->isRoundRunning(); }, 8));
  for (Member* x : {&a, &b}) x->timer()->Pause = true;  // between inner rounds
  s.sim.RunFor(22);
  // A jittery master link spreads its messages over several frames.
  s.cloud.SetLinkConditions(*a.client, LinkConditions{0.03, 0.1, 0.0});
  a.On([&] { return a.timer()->StartNewRoundAndKeepData(); });
  const double lastRounds = b.timer()->m_Reference;
  double startedOn = 0;
  ASSERT_TRUE(s.sim.RunUntil([&] {
    if (!b.timer()->isRoundRunning()) return false;
    startedOn = b.timer()->m_Reference;
    return true;
  }, 6));
  EXPECT_GT(startedOn, lastRounds + 20) << "B started the new round on the last round's reference";
  s.sim.RunFor(1);
  EXPECT_FALSE(b.timer()->isFinish);
  EXPECT_NEAR(b.timer()->CurrentTime, a.timer()->CurrentTime, 0.2f);
  EXPECT_GT(b.timer()->CurrentTime, 17.f);
}

// A countdown that starts over a running clock (a mode's next inner round):
// the other members are in the countdown too, where a goal ends nothing.
TEST(MatchClock, OtherMembersFollowACountdownOverARunningClock) {
  MatchSim s;
  auto cfg = [](qn_GameData& g) { g.useCountDownOnStart = true; g.CountDownTime = 4; };
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 120, 5), cfg);
  Member &a = m[0], &b = m[1];
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->isRoundRunning(); }, 8));
  a.On([&] { return a.timer()->StartNewRoundAndKeepData(); });
  s.sim.RunFor(1.5);
  EXPECT_EQ(b.timer()->TimeState, RoomTimeState::Countdown);
  EXPECT_FALSE(b.timer()->isRoundRunning());
  b.On([&] { return b.client->SetRoomProperties(NetTable{{"rTs1", int32_t{5}}}); });
  s.sim.RunFor(0.5);
  EXPECT_FALSE(b.timer()->isFinish) << "a goal in the countdown ended the round";
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->isRoundRunning(); }, 6));
}

TEST(MatchClock, MasterLeavingDuringCountdownRestartsItOnTheNewMaster) {
  MatchSim s;
  auto cfg = [](qn_GameData& g) { g.useCountDownOnStart = true; g.CountDownTime = 7; };
  Member a = s.Add("A", cfg), b = s.Add("B", cfg);
  s.Create(a, RoomRules("TDM", 120, 50));
  s.LoadMap(a);
  s.sim.RunFor(0.5);
  s.Enter(b);
  s.sim.RunFor(2.5);
  EXPECT_EQ(b.timer()->TimeState, RoomTimeState::Countdown);
  a.On([&] { return a.client->LeaveRoom(); });
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.client->isMasterClient(); }, 3));
  s.sim.RunFor(1.1);
  EXPECT_EQ(b.hud()->Last("ShowCountdown")->args[0], "6");
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->TimeState == RoomTimeState::Started; }, 8));
  EXPECT_TRUE(b.timer()->Initialized);
}

TEST(MatchClock, NonMasterWaitsForTheNewRoundsReferenceInsteadOfReFinishing) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 35, 0, RoundStyle::Rounds));
  Member &a = m[0], &b = m[1];
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish; }, 40)) << "seed " << s.sim.seed();
  const double oldRef = RoomTimeOf(b);
  // The master's link turns very slow: its new round's reference reaches B
  // long after B has started its own part of round 2.
  s.cloud.SetLinkConditions(*a.client, LinkConditions{8.0, 0.0, 0.0});
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->roundNumber() == 2; }, 12));
  int finishes = 0;
  bool was = b.timer()->isFinish;
  for (int i = 0; i < 11 * 60; ++i) {
    s.sim.Step();
    if (b.timer()->isFinish && !was) ++finishes;
    was = b.timer()->isFinish;
  }
  EXPECT_EQ(finishes, 0) << "B finished round 2 on round 1's reference";
  EXPECT_GT(RoomTimeOf(b), oldRef);
  EXPECT_GT(b.timer()->CurrentTime, 5.f);
}

TEST(MatchClock, NewMasterWithAnExpiredReferenceFinishesTheRound) {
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
  EXPECT_DOUBLE_EQ(RoomTimeOf(b), ref);
}

TEST(MatchClock, RoundTimeOfZeroOrLessIsLoggedAndTheClockDoesNotRun) {
  for (int seconds : {0, -5}) {
    MatchSim s;
    Member a = s.Add("A");
    s.Create(a, RoomRules("TDM", seconds, 0));
    s.LoadMap(a);
    s.sim.RunFor(10);
    EXPECT_FALSE(a.timer()->isFinish) << seconds;
    EXPECT_EQ(a.timer()->CurrentTime, 0.f) << seconds;
    EXPECT_TRUE(a.log().Contains(LogLevel::Error, "Round time of " + std::to_string(seconds) +
                                                      " s: the match clock does not run"))
        << seconds;
  }
}

// B lingers in the room (ahead of C, so it is next in line) and becomes the
// master while loading: it takes the running match over, and its modes,
// starting as the master, do not send Starting over the running clock.
TEST(MatchClock, MemberBecomingMasterWhileLoadingAdoptsTheRunningMatch) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B"), c = s.Add("C");
  s.Create(a, RoomRules("TDM", 120, 50));
  s.LoadMap(a);
  s.JoinKeepingQueue(b);
  s.Enter(c);
  s.sim.RunFor(2);
  JoinTeam(a, Team::Team1);
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{5}}, {"rTs2", int32_t{3}}}); });
  s.sim.RunFor(10);
  const double ref = RoomTimeOf(a);
  ASSERT_EQ(c.gm()->GameMatchState, MatchState::Playing);
  a.On([&] { return a.client->LeaveRoom(); });
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.client->isMasterClient(); }, 2));
  s.LoadMap(b);
  s.sim.RunFor(2);
  EXPECT_DOUBLE_EQ(RoomTimeOf(b), ref);
  EXPECT_TRUE(b.timer()->Initialized);
  EXPECT_NEAR(b.timer()->CurrentTime, 120 - 15, 1.5f);
  EXPECT_EQ(RoomIntOf(b, "rTs1"), 5);
  EXPECT_EQ(RoomIntOf(b, "rTs2"), 3);
  EXPECT_EQ(b.hud()->Value("team1Score"), "5");
  for (Member* m : {&b, &c}) EXPECT_EQ(m->gm()->GameMatchState, MatchState::Playing) << m->name;
}

TEST(MatchClock, NewMasterDoesTheNewRoundTheOldMasterMissed) {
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
  EXPECT_GT(b.timer()->CurrentTime, 100.f);
}

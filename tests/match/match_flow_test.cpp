/*
 * Plays matches in virtual time and checks their regular course: the shared clock, goals and
 * winners, the kill feed, teams and waiting, kicks and spawn points. Each test builds its own
 * MatchSim, where one member creates the room with its rules and loads the map before others
 * enter. Actions run through On, in the context of the member's device, and reach other members
 * through the service. That is why a test lets time run after a write before it reads a timer, HUD
 * value or log. Link conditions and scene listeners are set up before the map loads, so they
 * already apply when the match starts.
 */
#include "match_fixture.h"

#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/properties_keys.h"
#include "match/match_net.h"
#include "match/qn_FreeForAll.h"
#include "match/qn_MatchCharacter.h"
#include "match/qn_TeamDeathMatch.h"

using namespace kelt_match_test;

namespace {

// Keeps the optional, so a test can tell a start time that was not published from any number.
std::optional<double> RoomTimeOf(Member& m) {
  return m.On([] { return MatchNet::RoomTime("RoomTime"); });
}

// As an objective mode does when it starts: the match waits for players.
void WaitForTwoOnLoad(Member& m) {
  // Has to be called before LoadMap, since the listener acts when a scene finishes loading. A
  // scene without a game manager is passed over.
  m.On([&] {
    return m.device->scenes().AddSceneLoadedListener([](Scene&) {
      if (qn_GameManager* gm = FindInstance<qn_GameManager>()) gm->WaitForPlayers(2);
    });
  });
}

}  // namespace

TEST(MatchClock, LateJoinerSeesSameRemainingTime) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 120, 50));
  s.LoadMap(a);
  s.sim.RunFor(20);
  ASSERT_TRUE(a.timer()->Initialized) << "seed " << s.sim.seed();
  ASSERT_TRUE(RoomTimeOf(a).has_value());
  s.Enter(b);
  s.sim.RunFor(2);
  ASSERT_TRUE(b.timer()->Initialized);
  // Both clocks count from the one start time in the room table, so B shows what A shows although
  // it came 20 s later: 120 - 22 = 98 s. A clock started on B's arrival would show about 118.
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
  // Looks after every step and stores a number only when it differs from the last one stored, so a
  // call repeated with the same number counts once. Last gives null until the first countdown
  // call.
  for (int i = 0; i < 9 * 60; ++i) {
    s.sim.Step();
    const HudCall* c = a.hud()->Last("ShowCountdown");
    if (c && (shown.empty() || shown.back() != c->args[0])) shown.push_back(c->args[0]);
  }
  // A CountDownTime of 7 gives seven numbers, and the first one shown is already 6.
  EXPECT_EQ(shown, (std::vector<std::string>{"6", "5", "4", "3", "2", "1", "0"}));
  EXPECT_TRUE(a.timer()->Initialized);
  EXPECT_EQ(a.timer()->TimeState, RoomTimeState::Started);
  EXPECT_GT(a.timer()->CurrentTime, 115.f);
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Playing);
}

// After 13 s of the 45 s round 32 s remain and the room is open; after 17 s 28 s remain and it is
// closed. It stays closed through the finish and opens again with round 2.
TEST(MatchClock, RoomClosesAtThirtySecondsAndReopensAfterARoundsRound) {
  MatchSim s;
  Member a = s.Add("A");
  s.Create(a, RoomRules("TDM", 45, 50, RoundStyle::Rounds));
  s.LoadMap(a);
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
  // Lets the old start time reach the service before B joins, so that B finds it in the table on
  // entering.
  s.sim.RunFor(0.5);
  s.Enter(b);
  s.sim.RunFor(3);
  // By the table the 120 s round began 500 s ago and is long over. B has only just loaded the map,
  // so it must wait for a better reference instead of ending the match.
  EXPECT_FALSE(b.timer()->isFinish);
  // The master re-publishes: the member follows the change.
  a.On([&] { a.timer()->Refresh(); return 0; });
  s.sim.RunFor(1);
  EXPECT_FALSE(b.timer()->isFinish);
  // Refresh starts the round's time afresh, so a second later 119 s remain.
  EXPECT_NEAR(b.timer()->CurrentTime, 119.f, 1.f);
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
  // A's countdown had been running for about 3 s. Seeing 6 just 1.1 s after the hand-over shows
  // that B began again from the top and did not carry on from A's number.
  EXPECT_EQ(b.hud()->Last("ShowCountdown")->args[0], "6");
  ASSERT_TRUE(s.sim.RunUntil([&] { return b.timer()->TimeState == RoomTimeState::Started; }, 8));
  EXPECT_TRUE(b.timer()->Initialized);
}

TEST(TeamDeathMatch, GoalEndsTheRoundOnEveryMemberAndSimultaneousKillsBothCount) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  JoinTeam(a, Team::Team2);
  JoinTeam(b, Team::Team2);
  s.sim.RunFor(1);
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs2", int32_t{48}}}); });
  s.sim.RunFor(1);
  // The team stands at 48, two short of the goal, so the round can end only if both of the kills
  // below count.
  EXPECT_FALSE(a.timer()->isFinish);
  // Both score in the same frame from the same copy of the table.
  a.On([&] { a.gm()->OnLocalPlayerKill(); return 0; });
  b.On([&] { b.gm()->OnLocalPlayerKill(); return 0; });
  // If each member wrote its own copy plus one, both would write 49 and the round would go on.
  // Reaching 50 means that the second kill was added to the first.
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish; }, 5));
  EXPECT_EQ(a.On([&] { return qn_Extensions::GetRoomScore(a.client->room(), Team::Team2); }), 50);
  EXPECT_EQ(b.hud()->Value("team2Score"), "50");
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Finishing);
  EXPECT_FALSE(a.client->room()->isOpen);  // a round ended by the goal closes the room at once
}

// The negative score is written by the master itself, so it is refused for its value and not for
// its sender. The HUD keeps showing 0.
TEST(TeamDeathMatch, ForgedTeamScoreIsIgnored) {
  MatchSim s;
  Member a = s.Add("A");
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.sim.RunFor(1);
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{-100}}}); });
  s.sim.RunFor(0.5);
  EXPECT_EQ(a.hud()->Value("team1Score"), "0");
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "rTs1 that is not an integer of 0 or more ignored"));
}

// No one scores, so the 10 s clock ends the round at 0 to 0. RoomRules uses its default style
// here, and the title therefore announces the return to the lobby, not a new round.
TEST(TeamDeathMatch, TieOnTimeNamesNoOneAndNobodyWins) {
  MatchSim s;
  Member a = s.Add("A");
  s.Create(a, RoomRules("TDM", 10, 50));
  s.LoadMap(a);
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish; }, 15));
  EXPECT_EQ(a.hud()->Value("finalLine"), "NO ONE WON THIS ROUND!");
  EXPECT_EQ(a.hud()->Value("finalTitle"), "Return to Lobby in");
  EXPECT_FALSE(a.On([&] { return a.gm()->isLocalPlayerWinner(); }));
}

TEST(FreeForAll, GoalEndsTheRoundAndNamesTheWinner) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("FFA", 300, 10));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  // Writes the kills straight into B's player table. Ten equals the goal, so reaching it is enough
  // and passing it is not needed.
  b.On([&] { return b.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{10}}}); });
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish; }, 5));
  EXPECT_EQ(a.hud()->Value("leader"), "B");
  EXPECT_EQ(a.hud()->Value("finalLine"), "B WON THIS ROUND!");
  EXPECT_TRUE(b.On([&] { return b.gm()->isLocalPlayerWinner(); }));
  EXPECT_FALSE(a.On([&] { return a.gm()->isLocalPlayerWinner(); }));
}

TEST(KillFeed, EntriesReachEveryMemberAndTheSenderOnlyThroughTheService) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  const size_t before = a.Get<qn_KillFeedHud>()->entries().size();
  a.On([&] { qn_KillFeed::Instance()->SendKillMessageEvent("A", "B", 0, Team::Team1, true); return 0; });
  EXPECT_EQ(a.Get<qn_KillFeedHud>()->entries().size(), before);  // not before the service delivers it
  s.sim.RunFor(0.5);
  ASSERT_EQ(a.Get<qn_KillFeedHud>()->entries().size(), before + 1);
  EXPECT_TRUE(b.Get<qn_KillFeedHud>()->entries().back().headShot);
  EXPECT_EQ(b.Get<qn_KillFeedHud>()->entries().back().icon, "icons/M4");
  // B claims a kill by A: dropped everywhere.
  const size_t bBefore = b.Get<qn_KillFeedHud>()->entries().size();
  b.On([&] { qn_KillFeed::Instance()->SendKillMessageEvent("A", "B", 0, Team::Team1, false); return 0; });
  s.sim.RunFor(0.5);
  // Read on B, the sender itself: the refused entry does not appear there either, because a sender
  // sees its own entries only when the service delivers them.
  EXPECT_EQ(b.Get<qn_KillFeedHud>()->entries().size(), bBefore);
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "Kill feed event from B, who may not send it, ignored"));
}

TEST(KillFeed, LeavingMemberShowsLeftOfMatchLocally) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  b.On([&] { return b.client->LeaveRoom(); });
  s.sim.RunFor(1);
  EXPECT_EQ(a.Get<qn_KillFeedHud>()->entries().back().text, "B Left of match");
}

TEST(KillFeed, CustomIconsSkipThePlaceholderAndMissingOnesShowNoIcon) {
  MatchSim s;
  Member a = s.Add("A");
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.sim.RunFor(1);
  a.On([&] {
    qn_KillFeed* f = qn_KillFeed::Instance();
    f->AddCustomIcon("UAV", "icons/uav");
    f->AddCustomIcon("Missile", "icons/missile");
    // Index 0 belongs to the placeholder, so the first icon added gets 1 and the second 2. The gun
    // ID is the index made negative, which keeps it apart from weapon IDs such as 0: Missile has
    // index 2 and ID -2.
    EXPECT_EQ(f->GetCustomIconIndex("UAV"), 1);
    EXPECT_EQ(f->CustomIconGunID("Missile"), -2);
    EXPECT_EQ(f->CustomIconGunID("Nope"), qn_KillFeed::kNoIcon);
    f->SendKillMessageEvent("A", "Bot", -2, Team::Team1, false);
    f->SendKillMessageEvent("A", "Bot", qn_KillFeed::kNoIcon, Team::Team1, false);
    return 0;
  });
  s.sim.RunFor(0.5);
  auto& e = a.Get<qn_KillFeedHud>()->entries();
  // Stops the test before size() - 2 below could wrap around on a feed with fewer than two
  // entries.
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[e.size() - 2].icon, "icons/missile");
  EXPECT_EQ(e.back().icon, "");
}

TEST(RoomMenu, ThirdSuicideThatPassedTheGateLeavesTheRoom) {
  MatchSim s;
  Member a = s.Add("A");
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.sim.RunFor(1);
  // Joining the team again spawns a character for each attempt, and the half second lets it appear
  // before damageEnabled is set on it.
  auto suicide = [&](bool gateOpen) {
    JoinTeam(a, Team::Team1);
    s.sim.RunFor(0.5);
    a.On([&] {
      a.gm()->LocalPlayer->GetComponent<qn_MatchCharacter>()->damageEnabled = gateOpen;
      qn_RoomMenu::Instance()->Suicide();
      return 0;
    });
    s.sim.RunFor(0.5);
  };
  suicide(true);
  suicide(false);  // refused by the damage gate: not counted
  suicide(true);
  EXPECT_TRUE(a.client->inRoom());
  // Three attempts were made, but the one with the gate closed did not count. The next open one is
  // therefore the third and makes the member leave.
  EXPECT_EQ(a.On([] { return qn_GameManager::SuicideCount(); }), 2);
  suicide(true);
  EXPECT_FALSE(a.client->inRoom());
  EXPECT_TRUE(a.log().Contains("Local client left the room"));
}

TEST(MatchManager, WaitingForBalanceAndAutomaticTeams) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  NetTable rules = RoomRules("TDM", 300, 50);
  rules.Set("rAt", true);
  s.Create(a, rules);
  // Both members need the listener: each device has its own game manager, which has to be told to
  // wait.
  WaitForTwoOnLoad(a);
  WaitForTwoOnLoad(b);
  s.LoadMap(a);
  s.sim.RunFor(4);
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Waiting);
  EXPECT_EQ(a.On([] { return MatchNet::LocalTeam(); }), Team::Team1);  // automatic choice after 3 s
  s.Enter(b);
  s.sim.RunFor(1);
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Waiting);  // not yet: B has no team
  // B entered 1 s ago and its automatic choice takes 3 s, so it has a team after these further 4
  // s. It gets Team2, which balances A on Team1 and lets the match begin.
  s.sim.RunFor(4);
  EXPECT_EQ(b.On([] { return MatchNet::LocalTeam(); }), Team::Team2);
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.gm()->GameMatchState == MatchState::Playing; }, 6));
}

TEST(MatchManager, OneTeamEmptyKeepsWaitingForBalance) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 50));
  WaitForTwoOnLoad(a);
  WaitForTwoOnLoad(b);
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  // Two members are present, as WaitForPlayers asked, but both pick Team1. With Team2 empty the
  // number alone must not start the match.
  JoinTeam(a, Team::Team1);
  JoinTeam(b, Team::Team1);
  s.sim.RunFor(1);
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Waiting);
  EXPECT_EQ(a.hud()->Value("waiting"), "Waiting for balance team players");
}

TEST(Kicks, IdleMemberIsWarnedAndLeaves) {
  MatchSim s;
  Member a = s.Add("A", [](qn_GameData& g) { g.DetectAFK = true; g.AFKTimeLimit = 60.f; });
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.sim.RunFor(49);
  // With a limit of 60 s, 11 s are left at 49 s and there is no warning yet. At 51 s the warning
  // shows 9, and at 60.5 s the member is out.
  EXPECT_EQ(a.hud()->CountOf("ShowAfkWarning"), 0u);
  s.sim.RunFor(2);
  EXPECT_EQ(a.hud()->Value("afk"), "You are AFK, you will be kicked in: 9");
  s.sim.RunFor(9.5);
  EXPECT_FALSE(a.client->inRoom());
  EXPECT_TRUE(a.Get<qn_RoomNetwork>()->hasAFKKick);
}

TEST(Kicks, HighPingAtThreeChecksLeavesElevenSecondsAfterTheFirst) {
  MatchSim s;
  Member a = s.Add("A");
  NetTable rules = RoomRules("TDM", 300, 50);
  rules.Set("rMp", int32_t{100});
  // Slow from the start, so that the very first check already finds a ping above the limit of 100.
  s.cloud.SetLinkConditions(*a.client, LinkConditions{0.2, 0.0, 0.0});
  s.Create(a, rules);
  s.LoadMap(a);
  s.sim.RunFor(10);
  EXPECT_TRUE(a.client->inRoom());
  EXPECT_EQ(a.hud()->Value("pingWarning"), "shown");
  ASSERT_TRUE(s.sim.RunUntil([&] { return !a.client->inRoom(); }, 5));
  EXPECT_TRUE(a.Get<qn_RoomNetwork>()->hasPingKick);
}

TEST(MatchManager, GetAnTeamSpawnPointRoundRobinAndSecondModeRefused) {
  MatchSim s;
  Member a = s.Add("A");
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.sim.RunFor(0.5);
  a.On([&] {
    qn_GameManager* gm = qn_GameManager::Instance();
    auto saved = gm->ReconSpawnPoint;
    gm->ReconSpawnPoint.resize(2);
    Transform* first = gm->ReconSpawnPoint[0].get();
    Transform* second = gm->ReconSpawnPoint[1].get();
    // The index moves on before it is used, so a fresh list of two gives its second point first,
    // then the first, then the second again.
    EXPECT_EQ(gm->GetAnTeamSpawnPoint(Team::Team2, true), second);
    EXPECT_EQ(gm->GetAnTeamSpawnPoint(Team::Team2, true), first);
    EXPECT_EQ(gm->GetAnTeamSpawnPoint(Team::Team2, true), second);
    gm->ReconSpawnPoint = saved;
    qn_TeamDeathMatch second_mode;
    // The scene's own TDM mode has already registered, so this one is refused even though it asks
    // for the same mode. It is a local object that ends with this block, and the manager must not
    // take it.
    EXPECT_FALSE(gm->IsGameMode(GameMode::TDM, &second_mode));
    return 0;
  });
  EXPECT_TRUE(a.log().Contains(LogLevel::Error,
                               "A GameMode has been assigned before, only 1 game mode can be assigned per match."));
  EXPECT_EQ(a.hud()->Value("modeHud.FFA"), "hidden");
  EXPECT_EQ(a.hud()->Value("modeHud.TDM"), "shown");
}

TEST(MatchManager, SpawnIsAlwaysPointPlusHeight) {
  MatchSim s;
  Member a = s.Add("A");
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.sim.RunFor(0.5);
  // Spawns five times, so that a height which varies from one spawn to the next would show up. The
  // expected height is 0.25 + 0.55 = 0.80, with almost no tolerance.
  for (int i = 0; i < 5; ++i) {
    JoinTeam(a, Team::Team1);
    s.sim.RunFor(0.2);
    Transform* t = a.gm()->LocalActor.Actor.get();
    ASSERT_NE(t, nullptr);
    const float y = t->position().y;
    EXPECT_NEAR(y, 0.25f + 0.55f, 1e-4f);
  }
}

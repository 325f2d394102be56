// Every way out of a match: the menu, suicides, idle and ping kicks, a kick
// from the room, a lost connection; each saves what is unsaved once.

#include "match_fixture.h"

#include "accounts/qn_PortaProDataBase.h"
#include "core/network_callbacks.h"
#include "match/qn_PingKick.h"
#include "platform/engine/time.h"
#include "player/qn_PlayerHealthManager.h"

using namespace kelt_match_test;

TEST(Leaving, ThirdSuicideThatPassedTheGateLeavesTheRoom) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 300, 50), [](qn_GameData& g) { g.SpawnProtectedTime = 0; });
  Member& a = m[0];
  s.sim.RunFor(1);
  auto suicide = [&](bool gateOpen) {
    JoinTeam(a, Team::Team1);
    s.sim.RunFor(0.5);
    a.On([&] {
      a.gm()->LocalPlayer->GetComponent<qn_PlayerHealthManager>()->DamageEnabled = gateOpen;
      qn_RoomMenu::Instance()->Suicide();
      return 0;
    });
    s.sim.RunFor(0.5);
  };
  suicide(true);
  suicide(false);  // refused by the damage gate: not counted
  suicide(true);
  EXPECT_TRUE(a.client->inRoom());
  EXPECT_EQ(a.On([] { return qn_GameManager::SuicideCount(); }), 2);
  suicide(true);
  EXPECT_FALSE(a.client->inRoom());
  EXPECT_TRUE(a.log().Contains("Local client left the room"));
}

TEST(Leaving, IdleMemberIsWarnedAndLeaves) {
  MatchSim s;
  Member a = s.Add("A", [](qn_GameData& g) { g.DetectAFK = true; g.AFKTimeLimit = 60.f; });
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.sim.RunFor(49);
  EXPECT_EQ(a.hud()->CountOf("ShowAfkWarning"), 0u);
  s.sim.RunFor(2);
  EXPECT_EQ(a.hud()->Value("afk"), "You are AFK, you will be kicked in: 9");
  s.sim.RunFor(9.5);
  EXPECT_FALSE(a.client->inRoom());
  EXPECT_TRUE(a.Get<qn_RoomNetwork>()->hasAFKKick);
}

// The idle count starts when the match loads (not when the device started)
// and again at every spawn, which also hides a warning on screen.
TEST(Leaving, IdleCountStartsAtTheMatchAndAgainAtEverySpawn) {
  MatchSim s;
  Member a = s.Add("A", [](qn_GameData& g) { g.DetectAFK = true; g.AFKTimeLimit = 60.f; });
  s.Create(a, RoomRules("TDM", 300, 0));
  s.sim.RunFor(40);  // in the room, before the map loads
  s.LoadMap(a);
  s.sim.RunFor(45);
  EXPECT_EQ(a.hud()->CountOf("ShowAfkWarning"), 0u);
  s.sim.RunFor(7);
  EXPECT_EQ(a.hud()->Value("afk"), "You are AFK, you will be kicked in: 8");
  JoinTeam(a, Team::Team1);
  s.sim.RunFor(0.1);
  EXPECT_EQ(a.hud()->Value("afk"), "");
  s.sim.RunFor(20);
  EXPECT_TRUE(a.client->inRoom());
}

// Leaving for another reason while a ping kick is pending: the kick never
// comes, even while the scene waits for account saves.
TEST(Leaving, AnotherLeaveCancelsAPendingPingKick) {
  FakeAccount acc;
  acc.pending = true;
  MatchSim s;
  Member a = s.Add("A");
  UseAccount(a, acc);
  NetTable rules = RoomRules("TDM", 300, 0);
  rules.Set("rMp", int32_t{100});
  s.cloud.SetLinkConditions(*a.client, LinkConditions{0.2, 0.0, 0.0});
  s.Create(a, rules);
  s.LoadMap(a);
  s.sim.RunFor(1);
  ASSERT_TRUE(a.Get<qn_PingKick>()->startKickingByPing);
  a.On([&] { qn_RoomMenu::Instance()->LeftOfRoom(); return 0; });
  s.sim.RunFor(11);
  EXPECT_EQ(a.device->scenes().activeScene().name(), "Outpost");  // still waiting for the saves
  EXPECT_FALSE(a.Get<qn_RoomNetwork>()->hasPingKick);
}

// A scene with a second relay of the service's callbacks: leaving the room
// still runs the left-room handling once.
TEST(Leaving, LeftRoomHandlingRunsOnce) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 300, 0));
  Member& a = m[0];
  a.On([&] { return &GameObject::Create("Relay2").AddComponent<qn_NetworkCallbacks>(); });
  s.sim.RunFor(0.5);
  a.On([&] { return a.client->LeaveRoom(); });
  s.sim.RunFor(1);
  size_t handled = 0;
  for (const LogEntry& e : a.log().entries()) handled += e.message == "Local client left the room";
  EXPECT_EQ(handled, 1u);
}

TEST(Leaving, HighPingAtThreeChecksLeavesElevenSecondsAfterTheFirst) {
  MatchSim s;
  Member a = s.Add("A");
  NetTable rules = RoomRules("TDM", 300, 50);
  rules.Set("rMp", int32_t{100});
  s.cloud.SetLinkConditions(*a.client, LinkConditions{0.2, 0.0, 0.0});
  s.Create(a, rules);
  s.LoadMap(a);
  s.sim.RunFor(10);
  EXPECT_TRUE(a.client->inRoom());
  EXPECT_EQ(a.hud()->Value("pingWarning"), "shown");
  ASSERT_TRUE(s.sim.RunUntil([&] { return !a.client->inRoom(); }, 5));
  EXPECT_TRUE(a.Get<qn_RoomNetwork>()->hasPingKick);
}

TEST(Leaving, PingEqualToTheLimitStartsTheKick) {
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

TEST(Leaving, EveryWayOfLeavingSavesUnsavedPlayTimeOnce) {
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
    s.sim.RunFor(3);
    ASSERT_EQ(acc.playTime.size(), 1u) << w;
    EXPECT_NEAR(acc.playTime[0], leftAt - spawnedAt, 1.0) << w;
  }
}

// Alone in a match whose lobby scene is a map, with account saves that do not come back.
Member AloneWithPendingSaves(MatchSim& s, FakeAccount& acc) {
  acc.pending = true;
  Member a = s.Add("A", [](qn_GameData& g) { g.MainMenuScene = "Harbor"; });
  UseAccount(a, acc);
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.sim.RunFor(1);
  return a;
}

TEST(Leaving, WaitForPendingSavesBeforeTheLobbyHasATimeOut) {
  FakeAccount acc;
  MatchSim s;
  Member a = AloneWithPendingSaves(s, acc);
  a.On([&] { qn_RoomMenu::Instance()->LeftOfRoom(); return 0; });
  s.sim.RunFor(9);
  EXPECT_EQ(a.device->scenes().activeScene().name(), "Outpost");
  s.sim.RunFor(4);
  EXPECT_EQ(a.device->scenes().activeScene().name(), "Harbor");
}

TEST(Leaving, ADisconnectDuringTheFinalFadeLoadsTheLobbyOnce) {
  FakeAccount acc;
  MatchSim s;
  Member a = AloneWithPendingSaves(s, acc);  // the fade waits for the saves
  std::vector<std::string> loads;
  a.On([&] {
    qn_PortaProDataBase::Instance()->ForceLoginScene = false;  // the lobby without the sign-in scene
    a.device->scenes().AddSceneLoadedListener([&](Scene& sc) { loads.push_back(sc.name()); });
    qn_RoomMenu::Instance()->LeftOfRoom();
    return 0;
  });
  s.sim.RunFor(2);
  a.On([&] { a.client->Disconnect(); return 0; });
  acc.pending = false;
  s.sim.RunFor(15);
  EXPECT_EQ(loads, std::vector<std::string>{"MainMenu"});
  // Whichever way out asks first is the one load: a second ask while it is pending changes nothing.
  a.On([&] {
    EXPECT_TRUE(MatchNet::LoadLobby("Outpost"));
    EXPECT_FALSE(MatchNet::LoadLobby("Harbor"));
    return 0;
  });
  s.sim.Step();
  EXPECT_EQ(loads, (std::vector<std::string>{"MainMenu", "Outpost"}));
}

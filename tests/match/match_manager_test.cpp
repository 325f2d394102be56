// The match manager: teams, waiting for players, spawning, the actor list and
// the calls only the master may send.

#include "match_fixture.h"

#include "core/network_callbacks.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "match/match_net.h"
#include "match/qn_TeamDeathMatch.h"
#include "platform/engine/prefs.h"

using namespace kelt_match_test;

namespace {

// As an objective mode does when it starts: the match waits for players.
void WaitForTwoOnLoad(Member& m) {
  // Register this before LoadMap: the wait is set from the scene-loaded event, and a scene in
  // which no manager is found is passed over.
  m.On([&] {
    return m.device->scenes().AddSceneLoadedListener([](Scene&) {
      if (qn_GameManager* gm = FindInstance<qn_GameManager>()) gm->WaitForPlayers(2);
    });
  });
}

// Reads the raw player property. "(none)" stands for a property that is not there, which differs
// from the value "None" that a cleared team leaves.
std::string TeamPropertyOf(Member& m) {
  return m.On([&] { return m.client->localPlayer()->properties.Or<std::string>("Team", "(none)"); });
}

}  // namespace

// B enters only after A has been given Team1, so its own automatic choice has to fill the other
// side. Two players are not enough by themselves: the match leaves Waiting only once both teams
// are filled.
TEST(MatchManager, WaitingForBalanceAndAutomaticTeams) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  NetTable rules = RoomRules("TDM", 300, 50);
  rules.Set("rAt", true);
  s.Create(a, rules);
  WaitForTwoOnLoad(a);
  WaitForTwoOnLoad(b);
  s.LoadMap(a);
  s.sim.RunFor(4);
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Waiting);
  EXPECT_EQ(a.On([] { return MatchNet::LocalTeam(); }), Team::Team1);  // automatic choice after 3 s
  s.Enter(b);
  s.sim.RunFor(1);
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Waiting);  // not yet: B has no team
  // Together with the second above, B has now been in the map for 5 s, past the 3 s after which a
  // team is chosen for it.
  s.sim.RunFor(4);
  EXPECT_EQ(b.On([] { return MatchNet::LocalTeam(); }), Team::Team2);
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.gm()->GameMatchState == MatchState::Playing; }, 6));
}

// The count of two is met here, but both players are in Team1, so the empty Team2 alone must hold
// the match in Waiting.
TEST(MatchManager, OneTeamEmptyKeepsWaitingForBalance) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 50));
  WaitForTwoOnLoad(a);
  WaitForTwoOnLoad(b);
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  JoinTeam(a, Team::Team1);
  JoinTeam(b, Team::Team1);
  s.sim.RunFor(1);
  EXPECT_EQ(a.gm()->GameMatchState, MatchState::Waiting);
  EXPECT_EQ(a.hud()->Value("waiting"), "Waiting for balance team players");
}

// The same stored team goes through both ways of joining. WaitingRoom keeps "Team2" and spawns the
// player without a further choice; DirectToMap resets the property to "None", and no character
// appears until a team is picked.
TEST(MatchStart, TeamChosenBeforeTheMatchIsKeptAndSpawnsAfterTwoSeconds) {
  struct Case {
    LobbyJoinMethod method;
    std::string teamAfterLoad;
    bool spawnsOnItsOwn;
  } cases[] = {{LobbyJoinMethod::WaitingRoom, "Team2", true}, {LobbyJoinMethod::DirectToMap, "None", false}};
  for (const Case& c : cases) {
    MatchSim s;
    Member a = s.Add("A", [&](qn_GameData& g) { g.lobbyJoinMethod = c.method; });
    s.Create(a, RoomRules("TDM", 300, 0));
    a.On([&] { return a.client->SetLocalPlayerProperties(NetTable{{"Team", "Team2"}}); });
    // The property has to be in place before the map loads, because the match start decides
    // whether to keep it.
    s.sim.RunFor(0.5);
    s.LoadMap(a);
    // At 1.5 s the team is already decided but the spawn is still pending; one more second makes
    // 2.5 s, past the delay of 2 s.
    s.sim.RunFor(1.5);
    const int m = static_cast<int>(c.method);
    EXPECT_EQ(TeamPropertyOf(a), c.teamAfterLoad) << m;
    EXPECT_FALSE(a.gm()->LocalPlayer) << m;
    s.sim.RunFor(1.0);
    EXPECT_EQ(static_cast<bool>(a.gm()->LocalPlayer), c.spawnsOnItsOwn) << m;
    if (c.spawnsOnItsOwn) {
      EXPECT_EQ(a.gm()->LocalPlayerTeam, Team::Team2);
      EXPECT_TRUE(a.Get<qn_RoomMenu>()->isPlaying);
    }
  }
}

// The stored number picks the mode: 0 disables, 1 enables, and 7, which is neither, ends as
// ForceEnable.
TEST(MatchStart, StoredAnisotropicFilteringIsApplied) {
  struct {
    int stored;
    AnisotropicFiltering applied;
  } cases[] = {{0, AnisotropicFiltering::Disable}, {1, AnisotropicFiltering::Enable}, {7, AnisotropicFiltering::ForceEnable}};
  for (const auto& c : cases) {
    MatchSim s;
    Member a = s.Add("A");
    a.On([&] {
      PlayerPrefs::SetInt(SettingsKeys::Aniso, c.stored);
      // Something else than what the match start should leave.
      Graphics::ApplyAnisotropic(c.stored == 0 ? 1 : 0);
      return 0;
    });
    s.Create(a, RoomRules("TDM", 300, 0));
    s.LoadMap(a);
    s.sim.RunFor(0.5);
    EXPECT_EQ(a.On([] { return Graphics::anisotropicFiltering(); }), c.applied) << c.stored;
  }
}

// With a maximum of 3, four changes still go through: the offer stands before changes 1 to 4 and
// is withdrawn only after the fourth.
TEST(MatchManager, ChangeTeamIsOfferedUntilTheFourthChange) {
  MatchSim s;
  Member a = s.Add("A", [](qn_GameData& g) { g.CanChangeTeam = true; g.MaxChangeTeamTimes = 3; });
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.sim.RunFor(0.5);
  JoinTeam(a, Team::Team1);  // the first choice does not count
  for (int change = 1; change <= 4; ++change) {
    s.sim.RunFor(0.3);
    EXPECT_EQ(a.hud()->Value("changeTeam"), "offered") << change;
    // Odd changes go to Team2 and even ones back to Team1, so each join really leaves the current
    // team.
    JoinTeam(a, change % 2 ? Team::Team2 : Team::Team1);
  }
  s.sim.RunFor(0.3);
  EXPECT_EQ(a.hud()->Value("changeTeam"), "hidden");
}

// The cursor moves before the point is read, so two points come out as second, first, second. That
// order holds only while nobody has spawned for Team2 earlier in this match.
TEST(MatchManager, GetAnTeamSpawnPointRoundRobinAndSecondModeRefused) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 300, 50));
  Member& a = m[0];
  s.sim.RunFor(0.5);
  a.On([&] {
    qn_GameManager* gm = qn_GameManager::Instance();
    // The list is cut to two points for the round robin and put back afterwards, so the rest of
    // the match runs with the map's own points.
    auto saved = gm->ReconSpawnPoint;
    gm->ReconSpawnPoint.resize(2);
    Transform* first = gm->ReconSpawnPoint[0].get();
    Transform* second = gm->ReconSpawnPoint[1].get();
    EXPECT_EQ(gm->GetAnTeamSpawnPoint(Team::Team2, true), second);
    EXPECT_EQ(gm->GetAnTeamSpawnPoint(Team::Team2, true), first);
    EXPECT_EQ(gm->GetAnTeamSpawnPoint(Team::Team2, true), second);
    gm->ReconSpawnPoint = saved;
    // This mode asks for TDM, the very mode the room plays, and is still refused, because the
    // scene's own mode has already claimed the match.
    qn_TeamDeathMatch second_mode;
    EXPECT_FALSE(gm->IsGameMode(GameMode::TDM, &second_mode));
    return 0;
  });
  EXPECT_TRUE(a.log().Contains(LogLevel::Error,
                               "A GameMode has been assigned before, only 1 game mode can be assigned per match."));
  EXPECT_EQ(a.hud()->Value("modeHud.FFA"), "hidden");
  EXPECT_EQ(a.hud()->Value("modeHud.TDM"), "shown");
}

// The expected height is the point's 0.25 plus 0.55, so 0.80, and it must come out the same on
// each of five spawns.
TEST(MatchManager, SpawnIsAlwaysPointPlusHeight) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 300, 50));
  Member& a = m[0];
  s.sim.RunFor(0.5);
  for (int i = 0; i < 5; ++i) {
    JoinTeam(a, Team::Team1);
    // Read where it was made: from its first physics step the character falls.
    Transform* t = a.gm()->LocalActor.Actor.get();
    ASSERT_NE(t, nullptr);
    const float y = a.On([&] { return t->position().y; });
    EXPECT_NEAR(y, 0.25f + 0.55f, 1e-4f);
    s.sim.RunFor(0.2);
  }
}

// The steps build on each other: first only Team1's own list is empty and another point serves,
// then all three lists are empty and the spawn is refused.
TEST(Spawning, EmptySpawnListsFallBackOrRefuseAndAFailedCreationIsReported) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 300, 0));
  Member& a = m[0];
  s.sim.RunFor(0.5);
  a.On([&] {
    qn_GameManager* gm = qn_GameManager::Instance();
    gm->DeltaSpawnPoint.clear();
    EXPECT_TRUE(gm->SpawnPlayer(Team::Team1));  // any other point
    EXPECT_NE(gm->LocalPlayer.get(), nullptr);
    gm->AllSpawnPoints.clear();
    gm->ReconSpawnPoint.clear();
    EXPECT_FALSE(gm->SpawnPlayer(Team::Team1));
    // The character from the successful spawn above is gone as well: a refused spawn leaves the
    // member without a local player, not with the old one.
    EXPECT_EQ(gm->LocalPlayer.get(), nullptr);
    return 0;
  });
  EXPECT_TRUE(a.log().Contains(LogLevel::Error, "No spawn point in this scene: the character is not created"));
  // Outside a room the service refuses to create the character.
  Member b = s.Add("B");
  s.LoadMap(b);
  s.sim.RunFor(0.5);
  EXPECT_FALSE(b.On([&] { return b.gm()->SpawnPlayer(Team::Team1); }));
  // A failed creation must not leave the member marked as playing.
  EXPECT_FALSE(b.gm()->EnterInGamePlay);
}

// The relays are static lists that outlive a scene. A mode that stayed attached would make the
// second count larger than the first.
TEST(Spawning, ModeRelaysAreDetachedWhenTheSceneGoes) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 300, 0));
  Member& a = m[0];
  s.sim.RunFor(1);
  const size_t relays = a.On([] { return qn_NetworkCallbacks::RoomPropertiesUpdate().size(); });
  s.LoadMap(a, "Harbor");
  s.sim.RunFor(1);
  EXPECT_EQ(a.On([] { return qn_NetworkCallbacks::RoomPropertiesUpdate().size(); }), relays);
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{2}}}); });
  s.sim.RunFor(0.5);  // only the new scene's mode hears it (a dead one would crash here)
  EXPECT_EQ(a.hud()->Value("team1Score"), "2");
}

// The team travels in the instantiation data of the character, so the other members can file it in
// their actor list under the right team.
TEST(MatchManager, RemoteCharacterCarriesItsTeamAsAnIntegerIntoTheActorList) {
  MatchSim s;
  Member a = s.Add("A");
  Member b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  b.On([&] { qn_RoomMenu::Instance()->JoinTeam(ToInt(Team::Team2)); return 0; });
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.On([&] { return a.gm()->GetKeltPlayer("B") != nullptr; }); }, 5));
  // Keeps A's device current to the end of the test, since the record and its view are read here
  // directly and not inside On.
  DeviceScope scope(*a.device);
  KeltPlayer* rec = a.gm()->GetKeltPlayer("B");
  EXPECT_EQ(rec->Team, Team::Team2);
  ASSERT_TRUE(rec->ActorView);
  const auto& data = rec->ActorView->instantiationData();
  ASSERT_EQ(data.size(), 1u);
  // TryGet gives null for an entry of another type, so a team sent as anything but an int32 stops
  // the test at the next check.
  const int32_t* team = data[0].TryGet<int32_t>();
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(*team, ToInt(Team::Team2));
  EXPECT_EQ(a.gm()->GetNonTeamMatePlayers(false).size(), 1u);
}

// All three share the value Team::All, so comparing teams alone would find no enemies; the mode
// must make the other two count.
TEST(MatchManager, InFreeForAllEveryOtherPlayerIsAnEnemy) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B", "C"}, RoomRules("FFA", 300, 0));
  for (Member& x : m) JoinTeam(x, Team::All);
  ASSERT_TRUE(s.sim.RunUntil([&] { return m[0].On([&] { return m[0].gm()->OthersActorsInScene.size() == 2; }); }, 5));
  DeviceScope scope(*m[0].device);
  EXPECT_EQ(m[0].gm()->GetNonTeamMatePlayers(false).size(), 2u);
}

TEST(MatchManager, MatchAndClockCallsOnlyFromTheMasterAndInRange) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 300, 0));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(2);
  ASSERT_EQ(a.gm()->GameMatchState, MatchState::Playing);
  // fromMaster sets the direction of the call, from A to B or from B to A, and timerView picks the
  // clock's network view instead of the manager's.
  struct Case { bool fromMaster; bool timerView; const char* rpc; int value; const char* log; };
  // The first four rows come from B with values that are in range, so only the sender can be the
  // reason for refusal. The last four come from the master, so only the value can be.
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
      v->RPC(c.rpc, to.client->localActorNumber(), {NetValue(int32_t{c.value})});
      return 0;
    });
    s.sim.RunFor(0.5);
    EXPECT_TRUE(to.log().Contains(LogLevel::Warning, c.log)) << c.rpc << " " << c.value;
  }
  // Gives a call that slipped through time to show its effect. About 10 s of play have passed by
  // now, 2 before the cases, 4 during them and 4 here, so an undisturbed clock of 300 s is still
  // above 280.
  s.sim.RunFor(4);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(m->gm()->GameMatchState, MatchState::Playing) << m->device->name();
    EXPECT_EQ(m->timer()->TimeState, RoomTimeState::Started) << m->device->name();
    EXPECT_GT(m->timer()->CurrentTime, 280.f) << m->device->name();
  }
}

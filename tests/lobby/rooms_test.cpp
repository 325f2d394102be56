// Rooms from the lobby: creation with every property, joins past the
// password and ping checks, random matches, a room that fills, regions and
// one nickname per room.
#include "lobby_fixture.h"

#include "core/settings_keys.h"
#include "platform/engine/prefs.h"

namespace kelt_lobby_test {
namespace {

TEST_F(LobbyTest, EveryRoomPropertyIsSeenExactlyInAnotherMembersListAndThePasswordNowhere) {
  Player a = Enter("Ann");
  Player b = Enter("Bob");
  Create(a, "Alpha", "pw", [](qn_Lobby& l) {
    l.ChangeMap(+1);           // Outpost
    l.ChangeRoomSize(+1);      // 2
    l.ChangeRoundLength(-1);   // 1200 s, wrapping backwards
    l.ChangeGameMode(+1);      // FFA
    l.ChangeGoal(+1);          // 20
    l.ChangeMaxPing(+2);       // 500 ms
    l.GamePerRounds = true;
    l.FriendlyFire = true;
    l.AutoTeamSelection = true;
    l.WithBots = false;
  });
  const RoomInfo* seen = Listed(b, "Alpha");
  ASSERT_NE(seen, nullptr);
  const NetTable expected{{"rTr", int32_t{1200}}, {"rGm", "FFA"},       {"rLn", "Outpost"}, {"rGpr", int32_t{0}},
                          {"rAt", true},          {"rCsn", "Outpost"},  {"rG", int32_t{20}}, {"rFf", true},
                          {"rMp", int32_t{500}},  {"rPsw", "*"},        {"rWb", false}};
  EXPECT_EQ(NetValue(seen->customProperties).ToText(), NetValue(expected).ToText());
  EXPECT_EQ(seen->maxPlayers, 2);
  // The password is the service's alone: not in the listing, not in the room.
  EXPECT_EQ(NetValue(a.client->room()->properties).ToText().find("pw\""), std::string::npos);
  qn_RoomInfo* entry = Entry(b, "Alpha");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->PlayersText, "1/2");
  EXPECT_EQ(entry->GoalText, "20 Kills");
  EXPECT_EQ(entry->PingText, "500 ms");
  EXPECT_TRUE(entry->PrivateShown);
  // Its creator's own list never shows the room it has just asked for.
  a.Do([&](qn_Lobby& l) { l.ServerList(b.client->cachedRoomList()); });
  EXPECT_TRUE(a.lobby()->Entries().empty());
}

TEST_F(LobbyTest, APasswordRoomIsRefusedByNameByAFriendsRowAndByRandomJoin) {
  Player a = Enter("Ann");
  Player b = Enter("Bob");
  Player c = Enter("Cid");
  Create(a, "Locked", "pw");
  ASSERT_NE(Listed(b, "Locked"), nullptr);
  // By name, through the password window: the service checks it.
  ClickJoin(b, "Locked");
  EXPECT_EQ(b.hud()->window(), "room password");
  b.Do([](qn_Lobby& l) { EXPECT_TRUE(l.SetRoomPassworld("PW")); });
  ASSERT_TRUE(RunUntil([&] { return b.hud()->Text("RoomPasswordLog") == "Wrong room password"; }));
  EXPECT_FALSE(b.client->inRoom());
  EXPECT_EQ(b.hud()->window(), "room password");
  // By a friend's row: the row joins by name and gets the same refusal.
  b.On([] {
    qn_FriendList::Instance()->FriendField = "Ann";
    qn_FriendList::Instance()->AddFriendFromField();
    return 0;
  });
  ASSERT_TRUE(RunUntil([&] {
    auto* ui = b.Get<qn_FriendListUI>();
    return ui && !ui->Rows().empty() && ui->Rows()[0]->JoinButtonShown;
  }, 5));
  b.On([&] {
    b.Get<qn_FriendListUI>()->Rows()[0]->JoinRoom();
    return 0;
  });
  ASSERT_TRUE(RunUntil([&] { return b.hud()->IsShown("join failed"); }));
  EXPECT_EQ(b.hud()->Text("join failed"), "Wrong room password");
  EXPECT_FALSE(b.client->inRoom());
  // Random matchmaking never picks it: Cid ends in a public room of his own.
  c.Do([](qn_Lobby& l) { l.AutoMatch(); });
  ASSERT_TRUE(RunUntil([&] { return c.client->inRoom(); }));
  EXPECT_EQ(c.client->room()->name.rfind("[PUBLIC] Ci", 0), 0u) << c.client->room()->name;
  EXPECT_EQ(c.log().CountOf("No games to join found on matchmaking, creating one."), 1u);
  // The right password still opens it.
  ClickJoin(b, "Locked");
  b.Do([](qn_Lobby& l) { l.SetRoomPassworld("pw"); });
  ASSERT_TRUE(RunUntil([&] { return b.client->inRoom(); }));
  EXPECT_EQ(b.client->room()->name, "Locked");
}

TEST_F(LobbyTest, AutomaticMatchingCreatesAPublicRoomThatTheNextSeekerJoinsAndAnyRoomActionCancelsIt) {
  Player a = Enter("Ann");
  Player b = Enter("Bob");
  Player c = Enter("Cid");
  a.Do([](qn_Lobby& l) { l.AutoMatch(); });
  ASSERT_TRUE(RunUntil([&] { return a.client->inRoom(); }));
  const std::string room = a.client->room()->name;
  // Ann's ping is far below the smallest choice: the room takes that limit.
  EXPECT_EQ(a.client->room()->properties.Or<int32_t>("rMp", -1), 100);
  EXPECT_EQ(a.client->room()->properties.Or<std::string>("rPsw", "?"), "");
  b.Do([](qn_Lobby& l) { l.AutoMatch(); });
  EXPECT_TRUE(b.hud()->IsShown("seeking"));
  ASSERT_TRUE(RunUntil([&] { return b.client->inRoom(); }));
  EXPECT_EQ(b.client->room()->name, room);
  // A create while the search waits ends the search.
  c.Do([](qn_Lobby& l) { l.AutoMatch(); });
  Create(c, "Own");
  Run(4.0);
  EXPECT_EQ(c.client->room()->name, "Own");
  EXPECT_FALSE(c.hud()->IsShown("seeking"));
}

TEST_F(LobbyTest, ARoomThatFillsBetweenTheListAndTheClickFadesBackWithTheCause) {
  Player a = Enter("Ann");
  Player b = Enter("Bob");
  Player c = Enter("Cid");
  Create(a, "Duo", {}, [](qn_Lobby& l) { l.ChangeRoomSize(+1); });  // 2 places
  ASSERT_NE(Listed(b, "Duo"), nullptr);
  ASSERT_NE(Listed(c, "Duo"), nullptr);
  ClickJoin(c, "Duo");
  ASSERT_TRUE(RunUntil([&] { return c.client->inRoom(); }));
  ClickJoin(b, "Duo");  // Bob's list still says 1/2
  ASSERT_TRUE(RunUntil([&] { return b.hud()->IsShown("join failed"); }));
  EXPECT_EQ(b.hud()->Text("join failed"), "The room is full");
  ASSERT_TRUE(RunUntil([&] { return b.client->inLobby() && b.hud()->fadeAlpha == 0.f; }));
  EXPECT_TRUE(b.hud()->musicPlaying());
  EXPECT_TRUE(b.chat()->isConnected());
}

TEST_F(LobbyTest, ASecondMemberWithTheSameNicknameIsRefused) {
  Player a = Enter("Ann");
  Player twin = Enter("Ann");
  Create(a, "Room");
  ASSERT_NE(Listed(twin, "Room"), nullptr);
  ClickJoin(twin, "Room");
  ASSERT_TRUE(RunUntil([&] { return twin.hud()->IsShown("join failed"); }));
  EXPECT_EQ(twin.hud()->Text("join failed"), "A player with your name is already in that room");
  EXPECT_FALSE(twin.client->inRoom());
}

TEST_F(LobbyTest, ARegionChangeReconnectsThereAndClearsTheRoomList) {
  Player a = Enter("Ann");
  Player b = Enter("Bob");
  Create(b, "Here");
  ASSERT_NE(Listed(a, "Here"), nullptr);
  const std::string before = a.client->region();
  a.Do([](qn_Lobby& l) { l.ChangeServerCloud(4); });  // the fifth choice: au
  EXPECT_TRUE(a.lobby()->roomCache().empty());
  EXPECT_TRUE(a.lobby()->Entries().empty());
  ASSERT_TRUE(RunUntil([&] { return a.client->inLobby() && a.client->region() == "au"; }));
  EXPECT_NE(before, "au");
  EXPECT_TRUE(a.log().Contains("Changing server!"));
  EXPECT_EQ(a.On([] { return PlayerPrefs::GetString(SettingsKeys::LobbyRegion); }), "au");
  Run(2.0);
  EXPECT_EQ(Listed(a, "Here", 1), nullptr);  // rooms of the old region are not listed
}

TEST_F(LobbyTest, ARoomNamingAnUnknownSceneIsLeftInsteadOfLoaded) {
  auto direct = [](qn_GameData& gd) { gd.lobbyJoinMethod = LobbyJoinMethod::DirectToMap; };
  Player a = Enter("Ann", direct);
  // A room made by hand (not by a lobby) that names a scene the game has but is no map.
  RoomOptions o;
  o.maxPlayers = 4;
  o.customRoomProperties = NetTable{{"rTr", int32_t{600}}, {"rGm", "TDM"}, {"rLn", "Login"}, {"rGpr", int32_t{1}},
                                    {"rAt", false},        {"rCsn", "x"},  {"rG", int32_t{50}}, {"rFf", false},
                                    {"rMp", int32_t{0}},   {"rPsw", ""},   {"rWb", false}};
  o.customRoomPropertiesForLobby = {"rTr", "rGm", "rLn", "rGpr", "rAt", "rCsn", "rG", "rFf", "rMp", "rPsw", "rWb"};
  Player host{lobbies.Add("Host")};
  host.On([&] { return host.client->ConnectUsingSettings(); });
  ASSERT_TRUE(RunUntil([&] { return host.client->state() == ClientState::ConnectedToMaster; }));
  host.On([&] { return host.client->CreateRoom("Odd", o); });
  ASSERT_NE(Listed(a, "Odd"), nullptr);
  ClickJoin(a, "Odd");
  ASSERT_TRUE(RunUntil([&] { return a.hud()->IsShown("join failed"); }));
  EXPECT_EQ(a.scene(), "MainMenu");
  EXPECT_TRUE(a.log().ContainsSubstring("is none of the game's maps"));
  ASSERT_TRUE(RunUntil([&] { return a.client->inLobby(); }));
}

}  // namespace
}  // namespace kelt_lobby_test

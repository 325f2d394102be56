// The nickname path: what is stored is what was checked, staff names need
// their password (checked off the frame), and an offline map makes its room.
#include "lobby_fixture.h"

#include "core/room_network.h"
#include "core/settings_keys.h"
#include "lobby/qn_OfflineRoom.h"
#include "platform/engine/background.h"
#include "platform/engine/prefs.h"

namespace kelt_lobby_test {
namespace {

// The name window of a fresh lobby, before anything is confirmed.
Player AtNameWindow(LobbyTest& t, SimLobby& lobbies, const std::string& device,
                    const std::function<void(qn_GameData&)>& config = {}) {
  Player p{lobbies.Add(device, config)};
  // Loads the scene directly, because EnterLobby would carry on past the name window into the
  // lobby.
  p.On([&] { return p.device->scenes().LoadSceneNow("MainMenu"); });
  // The hud is tested for null first, as it may not exist yet. This is an EXPECT because an ASSERT
  // can't be used in a function that returns a value.
  EXPECT_TRUE(lobbies.RunUntil([&] { return p.hud() && p.hud()->window() == "player name"; }, 10));
  (void)t;
  return p;
}

// The cleaned name must reach both places that keep it, the saved preference and the client's
// nickname.
TEST_F(LobbyTest, TheStoredNicknameIsTheCleanedOneThatWasChecked) {
  Player p = AtNameWindow(*this, lobbies, "p");
  EXPECT_EQ(p.lobby()->NameField.rfind("Guest ", 0), 0u);  // a proposed guest name
  p.Do([](qn_Lobby& l) {
    l.NameField = "\xE2\x80\x8B  Ann \n";
    l.ConfirmName();
  });
  EXPECT_EQ(p.On([] { return PlayerPrefs::GetString(SettingsKeys::UserName); }), "Ann");
  ASSERT_TRUE(RunUntil([&] { return p.client->inLobby(); }));
  EXPECT_EQ(p.client->nickName(), "Ann");
}

TEST_F(LobbyTest, AStaffNameConnectsOnlyOnceItsPasswordIsCheckedOffTheFrame) {
  // The game data is given only this digest; the password itself is just typed in below.
  const std::string digest = StaffPassword::MakeDigest("letmein", 1000);
  Player p = AtNameWindow(*this, lobbies, "p", [&](qn_GameData& gd) {
    gd.GameTeam = {GameTeamInfo{"Admin", Role::Admin, digest, {1, 0, 0, 1}}};
  });
  p.Do([](qn_Lobby& l) {
    // The trailing zero-width space is cleaned away, so the name counts as "Admin" and opens the
    // password window.
    l.NameField = "Admin\xE2\x80\x8B";
    l.ConfirmName();
  });
  EXPECT_EQ(p.hud()->window(), "user password");
  // Makes one full attempt: starts the check, sees that the frame has decided nothing, waits for
  // the worker and steps once so that the result is applied. The expectations after each call rely
  // on that step.
  auto enter = [&](const std::string& password) {
    bool started = false;
    p.Do([&](qn_Lobby& l) { started = l.EnterPassword(password); });
    EXPECT_TRUE(p.lobby()->isCheckingStaffPassword);
    // The check runs on a worker: nothing is decided in this frame.
    EXPECT_FALSE(p.client->isConnected());
    EXPECT_TRUE(Background::WaitForWork(*p.device, 20.0));
    sim.Step();
    return started;
  };
  // An empty password is turned down at once, without starting a check.
  EXPECT_FALSE(p.lobby()->EnterPassword(""));
  EXPECT_TRUE(enter("wrong"));
  // A wrong password empties the field and leaves CurrentTeamUser unset, so another attempt can
  // follow.
  EXPECT_EQ(p.hud()->Text("PasswordField"), "");
  EXPECT_FALSE(p.On([] { return qn_GameData::Instance().CurrentTeamUser.has_value(); }));
  EXPECT_TRUE(enter("letmein"));
  EXPECT_TRUE(p.On([] { return qn_GameData::Instance().CurrentTeamUser.has_value(); }));
  ASSERT_TRUE(RunUntil([&] { return p.client->inLobby(); }));
  EXPECT_EQ(p.client->nickName(), "Admin");
  EXPECT_FALSE(p.log().ContainsSubstring("letmein"));
}

TEST_F(LobbyTest, TheLobbySaysWhyTheLastMatchEndedOnce) {
  Player p{lobbies.Add("p")};
  p.On([&] {
    // The three causes are set before the lobby is entered, because it shows and clears them on
    // the way in.
    PlayerPrefs::SetInt("Kick", 1);
    qn_RoomNetwork* rn = Instantiate("RoomNetwork")->GetComponent<qn_RoomNetwork>();
    rn->hasPingKick = true;
    rn->hasAFKKick = true;
    return 0;
  });
  ASSERT_TRUE(lobbies.EnterLobby(p, "Pat"));
  for (const char* popup : {"kicked", "ping kick", "afk kick"}) EXPECT_TRUE(p.hud()->IsShown(popup)) << popup;
  // The fallback of -1 tells a stored 0 from a missing key: the lobby must write the 0 back.
  EXPECT_EQ(p.On([] { return PlayerPrefs::GetInt("Kick", -1); }), 0);
  EXPECT_FALSE(p.Get<qn_RoomNetwork>()->hasPingKick || p.Get<qn_RoomNetwork>()->hasAFKKick);
}

TEST_F(LobbyTest, AnOfflineMapMakesItsOwnOneMemberRoom) {
  Player p{lobbies.Add("solo", [](qn_GameData& gd) { gd.offlineMode = true; })};
  p.On([&] {
    GameObject::Create("Offline").AddComponent<qn_OfflineRoom>();
    return 0;
  });
  // Checked without running the simulation, so the room must exist as soon as the component has
  // been added.
  ASSERT_TRUE(p.client->inRoom());
  EXPECT_EQ(p.client->room()->name, "Offline Room");
  // The fallbacks here differ from the expected values, so a missing property fails the test.
  EXPECT_EQ(p.client->room()->properties.Or<int32_t>("rTr", 0), 9989);
  EXPECT_EQ(p.client->room()->properties.Or<std::string>("rGm", ""), "FFA");
  EXPECT_EQ(p.client->room()->properties.Or<std::string>("rLn", ""), "Harbor");
  EXPECT_TRUE(p.log().Contains("Offline Connected to Master"));
}

}  // namespace
}  // namespace kelt_lobby_test

/*
 * Drives the lobby from scene start to entering a match: it settles the player's name, connects to
 * the network service, keeps the room list, and joins or creates rooms. Requests go out through
 * NetworkClient and their results come back in the callbacks, so a flow is split between the
 * method that asks and the callback that finishes it. StartUp leads to GetPlayerName, then to the
 * name window or GoToMainMenu, then to ConnectToService, and OnJoinedLobby opens the home window.
 * PendingRegion, justCreatedRoomName, passwordJoin_ and isSeekingMatch carry the intent of a
 * request until its answer arrives.
 */
#include "lobby/qn_Lobby.h"

#include "accounts/qn_DataBase.h"
#include "accounts/qn_PortaProDataBase.h"
#include "accounts/qn_UserProfile.h"
#include "core/extensions.h"
#include "core/game_texts.h"
#include "core/properties_keys.h"
#include "core/room_network.h"
#include "core/settings_keys.h"
#include "core/text_format.h"
#include "hud/qn_LobbyHud.h"
#include "lobby/qn_LobbyChat.h"
#include "lobby/qn_RoomInfo.h"
#include "platform/engine/background.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/presentation.h"
#include "platform/engine/random.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"
#include "progression/qn_LevelManager.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_Lobby);

namespace {

// Steps an index through a list of `count` entries, wrapping at both ends.
int Step(int index, int step, size_t count) {
  // An empty list gives 0, which avoids a division by zero; At then returns null for that index.
  if (count == 0) return 0;
  const int n = static_cast<int>(count);
  // The % operator keeps the sign of the left operand, so n is added before the second %. With 4
  // entries, index 0 and step -1 give -1, then 3; index 3 and step 1 give 0.
  return ((index + step) % n + n) % n;
}

template <class T>
const T* At(const std::vector<T>& list, int index) {
  // The pointer aims into the list itself, so it holds only while that vector is unchanged. An
  // index outside the list gives null, which callers treat as "no such choice".
  return index >= 0 && index < static_cast<int>(list.size()) ? &list[static_cast<size_t>(index)] : nullptr;
}

// The lobby-visible keys of every room, in the order the lobby lists them.
const std::vector<std::string>& LobbyKeys() {
  static const std::vector<std::string> keys{"rTr", "rGm", "rLn", "rGpr", "rAt", "rCsn", "rG", "rFf", "rMp", "rPsw", "rWb"};
  return keys;
}

// Decides both the rWb room property and whether the creation screen shows its bots toggle, so the
// two agree.
bool HasBots(GameMode m) { return m == GameMode::TDM || m == GameMode::FFA; }

std::string JoinFailureText(NetError code, const std::string& message) {
  switch (code) {
    case NetError::RoomFull: return "The room is full";
    case NetError::RoomClosed: return "The room is closed";
    case NetError::RoomNotFound: return "The room no longer exists";
    case NetError::RoomExists: return "A room with that name exists";
    case NetError::WrongPassword: return "Wrong room password";
    case NetError::MemberExists: return "A player with your name is already in that room";
    // Codes without a text of their own use the service's message, or a general sentence when that
    // is empty.
    default: return message.empty() ? std::string("The room could not be joined") : message;
  }
}

}  // namespace

qn_Lobby* qn_Lobby::Instance() { return FindInstance<qn_Lobby>(); }
NetworkClient& qn_Lobby::Net() const { return NetworkClient::Current(); }
qn_LobbyHud* qn_Lobby::Hud() const { return qn_LobbyHud::Instance(); }

// --- start-up -------------------------------------------------------------------

void qn_Lobby::Awake() {
  qn_PortaProDataBase* accounts = qn_PortaProDataBase::Instance();
  if (!qn_DataBase::Instance() && accounts && accounts->ForceLoginScene) {
    // Keeps OnEnable from registering listeners and starting StartUp while the login scene loads;
    // OnDisable then finds listening_ false and removes nothing.
    leavingScene_ = true;
    Device::Current().scenes().LoadScene("Login");
    return;
  }
  NetworkClient& c = Net();
  Cursor::SetLock(Presentation::CursorLock::None);
  if (c.offlineMode()) c.SetOfflineMode(false);
  // MoveToGameScene pauses this queue before it loads a map, so coming back to the lobby has to
  // resume it.
  c.SetMessageQueueRunning(true);
  Cursor::SetVisible(true);
  if (!qn_RoomNetwork::Instance()) Instantiate("RoomNetwork");
  if (qn_LobbyHud* hud = Hud()) {
    hud->PlayMusic(true);
    // The view: no window, the statistics panel as set, the black screen up.
    hud->OpenWindow("");
    hud->SetShown("statistics", ShowStatistics);
    hud->fadeAlpha = 1.f;
  }
  // If the data is not loaded yet, StartUp loads it and calls SetUpLobby instead.
  if (qn_GameData::isDataCached()) SetUpLobby();
}

void qn_Lobby::OnEnable() {
  // listening_ pairs this method with OnDisable, so a repeated enable does not register the
  // listener or the sign-out handler twice.
  if (leavingScene_ || listening_) return;
  Net().AddListener(*this);
  listening_ = true;
  qn_UserProfile::OnSignOut().Add<&qn_Lobby::SignOut>(this);
  StartCoroutine("StartUp", StartUp());
}

void qn_Lobby::OnDisable() {
  if (!listening_) return;
  Net().RemoveListener(*this);
  listening_ = false;
  qn_UserProfile::OnSignOut().Remove<&qn_Lobby::SignOut>(this);
}

void qn_Lobby::OnApplicationQuit() {
  // Set before Disconnect so that OnDisconnected takes its quit branch instead of continuing a
  // pending region change.
  AppQuit = true;
  qn_GameData::OnDisable();
  DisconnectLobbyChat();
  if (Net().isConnected()) Net().Disconnect();
}

Routine qn_Lobby::StartUp() {
  ShowLoading(qn_GameTexts::LoadingLocalContent, false);
  if (!qn_GameData::isDataCached()) {
    co_await qn_GameData::AsyncLoadData();
    co_await NextFrame{};
    SetUpLobby();
  }
  co_await WaitForSeconds{0.5f};
  co_await Fade(1.f, 0.f, 1.f);
  // HideLoading waits 2 seconds and then fades for half a second, so the 2.5 second wait below
  // ends at about the moment the loading screen is gone.
  ShowLoading("", true, 2.f);
  co_await WaitForSeconds{2.5f};
  GetPlayerName();
}

void qn_Lobby::SetUpLobby() {
  // Awake or StartUp may call this, depending on when the data is ready; the flag lets the first
  // call alone do the work.
  if (setUp_) return;
  setUp_ = true;
  BuildGameModes();
  LoadLobbySettings();
  RefreshCreationView();
  if (qn_LobbyHud* hud = Hud()) {
    const bool regions = Net().settings().useNameServer;
    hud->SetShown("region", regions);
    if (regions) {
      // Without a stored region the default server's name is used, and a name that ChoiceOfRegion
      // does not know falls back to choice 0.
      std::string stored = PlayerPrefs::GetString(SettingsKeys::LobbyRegion, std::string(EnumName(DefaultServer)));
      hud->SetText("region", std::to_string(LobbyRules::ChoiceOfRegion(stored).value_or(0)));
    }
  }
}

void qn_Lobby::BuildGameModes() {
  // CurrentGameMode indexes this filtered list, not the one in qn_GameData. With modes A, B and C
  // and B disabled, C has index 1 here.
  GameModes.clear();
  for (const GameModesEnabled& m : qn_GameData::Instance().gameModes)
    if (m.isEnabled) GameModes.push_back(m);
}

void qn_Lobby::LoadLobbySettings() {
  qn_LobbyHud* hud = Hud();
  qn_RoomNetwork* rn = qn_RoomNetwork::Instance();
  if (PlayerPrefs::GetInt(PropertiesKeys::KickKey, 0) == 1 && hud) hud->SetShown("kicked", true);
  if (rn && rn->hasPingKick) {
    if (hud) hud->SetShown("ping kick", true);
    rn->hasPingKick = false;
  }
  // Clearing the kick flag, like the two flags on the room network object, makes the notice appear
  // once instead of on later visits too.
  PlayerPrefs::SetInt(PropertiesKeys::KickKey, 0);
  // The stored name doubles as the switch: a non-empty one turns rememberMe on, and the empty one
  // that SignOut stores leaves it off at the next load.
  rememberMe = !PlayerPrefs::GetString(SettingsKeys::RememberMe).empty();
  if (rn && rn->hasAFKKick) {
    if (hud) hud->SetShown("afk kick", true);
    rn->hasAFKKick = false;
  }
  if (qn_DataBase* db = qn_DataBase::Instance(); db && db->isLogged())
    qn_GameData::Instance().VirtualCoins.UserCoins = db->LocalUser.Coins;
  ShowLevel();
}

void qn_Lobby::ShowLevel() {
  qn_LevelManager& levels = qn_LevelManager::Instance();
  // A save confirmed since the last visit may have reached a new level.
  const bool newLevel = levels.isNewLevel();
  levels.GetInfo();
  levels.Refresh();
  qn_LobbyHud* hud = Hud();
  const LevelInfo* level = levels.GetLevel();
  if (!hud || !level) return;
  hud->SetText("level", level->Name);
  hud->SetText("level icon", level->Icon);
  hud->SetShown("new level", newLevel);
}

// --- the loading screen and the black fade -------------------------------------

void qn_Lobby::ShowLoading(std::string_view text, bool autoHide, float hideAfter) {
  // A hide still waiting from an earlier call would close the screen in the middle of the new
  // wait. With autoHide false the screen stays until a later call asks for hiding, as
  // OnJoinedLobby does after ConnectToService.
  StopCoroutine("HideLoading");
  if (qn_LobbyHud* hud = Hud()) {
    hud->SetShown("loading", true);
    // An empty text leaves the previous line in place, so the screen can fade out with its message
    // still on it.
    if (!text.empty()) hud->SetText("loading", text);
    hud->loadingAlpha = 1.f;
    hud->Record("Play", "show");
  }
  if (autoHide) StartCoroutine("HideLoading", HideLoading(hideAfter));
}

Routine qn_Lobby::HideLoading(float after) {
  co_await WaitForSeconds{after};
  qn_LobbyHud* hud = Hud();
  if (!hud) co_return;
  hud->Record("Stop", "show");
  // t loses 2 per second, so the fade lasts about half a second whatever the frame rate.
  for (float t = 1.f; t > 0.f; t -= Time::deltaTime() * 2.f) {
    hud->loadingAlpha = t;
    co_await NextFrame{};
  }
  hud->loadingAlpha = 0.f;
  hud->SetShown("loading", false);
}

Routine qn_Lobby::Fade(float from, float to, float seconds) {
  qn_LobbyHud* hud = Hud();
  if (!hud) co_return;
  for (float t = 0.f; t < seconds; t += Time::deltaTime()) {
    // Linear blend: from 1 to 0 over 1 second, t = 0.25 gives 0.75. The last frame can stop short,
    // so the end value is set after the loop; a length of 0 skips the loop and jumps straight
    // there.
    hud->fadeAlpha = from + (to - from) * (t / seconds);
    co_await NextFrame{};
  }
  hud->fadeAlpha = to;
}

void qn_Lobby::FadeTo(float alpha, float seconds) {
  // Two fades under this name would both write fadeAlpha, so the running one is stopped and the
  // new one starts from the alpha it had reached, without a jump.
  StopCoroutine("Fade");
  const float from = Hud() ? Hud()->fadeAlpha : 0.f;
  StartCoroutine("Fade", Fade(from, alpha, seconds));
}

// --- the nickname -----------------------------------------------------------------

void qn_Lobby::OpenCustomizer() { Device::Current().scenes().LoadScene(kCustomizerScene); }
void qn_Lobby::OpenClassCustomization() { Device::Current().scenes().LoadScene(kClassCustomizationScene); }

void qn_Lobby::RefreshCoins() {
  if (qn_LobbyHud* hud = Hud()) hud->SetText("coins", std::to_string(qn_GameData::Instance().VirtualCoins.UserCoins));
}

void qn_Lobby::UseNickName(const std::string& name) {
  // The two copies are set together because CreateRoom writes playerName back to the network
  // client as the nickname.
  playerName = name;
  Net().SetNickName(name);
}

void qn_Lobby::GetPlayerName() {
  NetworkClient& c = Net();
  // A nickname the client still holds is reused first; then comes the name of a signed-in account,
  // and failing both GeneratePlayerName finds one.
  if (!c.nickName().empty()) {
    RefreshCoins();
    playerName = c.nickName();
    return GoToMainMenu();
  }
  if (qn_DataBase* db = qn_DataBase::Instance(); db && db->isLogged() && !db->isGuest()) {
    UseNickName(qn_GameData::CleanPlayerName(db->LocalUser.NickName));
    RefreshCoins();
    return GoToMainMenu();
  }
  GeneratePlayerName();
}

void qn_Lobby::GeneratePlayerName() {
  // A remembered name skips the name window. Otherwise the last used name, or a guest name with a
  // random number, is only proposed: the field is filled in and ConfirmName finishes the step.
  if (rememberMe) {
    UseNickName(qn_GameData::CleanPlayerName(PlayerPrefs::GetString(SettingsKeys::RememberMe)));
    return GoToMainMenu();
  }
  std::string name;
  if (PlayerPrefs::HasKey(SettingsKeys::UserName) && qn_GameData::Instance().RememberPlayerName)
    name = PlayerPrefs::GetString(SettingsKeys::UserName);
  else
    name = LobbyRules::GuestName(PlayerNamePrefix, Random::Range(1, 9999));
  NameField = name;
  Net().SetNickName(name);
  if (qn_LobbyHud* hud = Hud()) {
    hud->SetText("NameField", name);
    hud->OpenWindow("player name");
  }
}

void qn_Lobby::ConfirmName() {
  // What is checked is what is kept: the cleaned name, never the typed one.
  const std::string name = qn_GameData::CleanPlayerName(NameField);
  if (name.empty()) return;
  // 0 accepts the name, 1 asks for a password first, and other results refuse it and empty the
  // field. For 1 the name waits in CachePlayerName until EnterPassword reads it.
  switch (qn_GameData::Instance().CheckPlayerName(name)) {
    case 0: SetPlayerName(name); break;
    case 1:
      CachePlayerName = name;
      if (qn_LobbyHud* hud = Hud()) hud->OpenWindow("user password");
      break;
    default:
      NameField.clear();
      if (qn_LobbyHud* hud = Hud()) hud->SetText("NameField", "");
      break;
  }
}

void qn_Lobby::SetPlayerName(const std::string& name) {
  const std::string clean = qn_GameData::CleanPlayerName(name);
  CachePlayerName = clean;
  UseNickName(clean);
  // Stored whether or not rememberMe is set: this entry only fills in the name window next time,
  // while the RememberMe entry skips that window.
  PlayerPrefs::SetString(SettingsKeys::UserName, clean);
  ConnectToService();
  if (rememberMe) PlayerPrefs::SetString(SettingsKeys::RememberMe, clean);
}

bool qn_Lobby::EnterPassword(const std::string& password) {
  // A return of true means that a check has started, not that the password was right; the verdict
  // arrives in OnStaffPasswordChecked. The flag refuses a second check while one is running.
  if (password.empty() || isCheckingStaffPassword) return false;
  const GameTeamInfo* staff = qn_GameData::Instance().FindStaff(CachePlayerName);
  const std::string digest = staff ? staff->PasswordDigest : std::string();
  const std::string name = CachePlayerName;
  isCheckingStaffPassword = true;
  if (qn_LobbyHud* hud = Hud()) hud->SetInteractable("PasswordConfirm", false);
  // 310,000 key-derivation rounds would stall the frame: they run on a worker.
  auto accepted = std::make_shared<bool>(false);
  Ref<qn_Lobby> self(this);
  Background::Run([accepted, password, digest] { *accepted = StaffPassword::Verify(password, digest); },
                  [self, accepted, name] {
                    if (qn_Lobby* lobby = self.get()) lobby->OnStaffPasswordChecked(name, *accepted);
                  });
  return true;
}

void qn_Lobby::OnStaffPasswordChecked(const std::string& name, bool accepted) {
  isCheckingStaffPassword = false;
  qn_LobbyHud* hud = Hud();
  if (hud) hud->SetInteractable("PasswordConfirm", true);
  qn_GameData& gd = qn_GameData::Instance();
  // The staff entry is looked up again by name instead of keeping a pointer across the wait. A
  // result for a name that is no longer in CachePlayerName is dropped, so it cannot apply to a
  // name entered later.
  const GameTeamInfo* staff = accepted ? gd.FindStaff(name) : nullptr;
  if (!staff || name != CachePlayerName) {
    if (hud) hud->SetText("PasswordField", "");
    return;
  }
  gd.CurrentTeamUser = *staff;
  UseNickName(name);
  ConnectToService();
  if (rememberMe) PlayerPrefs::SetString(SettingsKeys::RememberMe, name);
  if (hud) hud->OpenWindow("");
}

void qn_Lobby::SignOut() {
  PlayerPrefs::SetString(SettingsKeys::RememberMe, "");
  Disconect();
  if (qn_LobbyHud* hud = Hud()) hud->OpenWindow("player name");
}

void qn_Lobby::GoToMainMenu() {
  NetworkClient& c = Net();
  // The next step follows from the connection state. Connected but outside the lobby, it asks to
  // join, and OnJoinedLobby opens the home window; inside the lobby, alreadyLoadHome makes the
  // window open once; unconnected, it connects first. A client in a room is left alone.
  if (c.isConnected() && !c.inLobby()) {
    if (!c.inRoom()) c.JoinLobby();
    return;
  }
  if (c.isConnected() && c.inLobby()) {
    if (!alreadyLoadHome) {
      alreadyLoadHome = true;
      if (qn_LobbyHud* hud = Hud()) hud->OpenWindow("home");
    }
    ConnectLobbyChat();
    return;
  }
  ConnectToService();
}

// --- connection and regions -----------------------------------------------------

void qn_Lobby::ConnectToService() {
  NetworkClient& c = Net();
  if (c.isConnected()) return;
  // The service learns who this is from the account's session; a guest has none.
  qn_DataBase* db = qn_DataBase::Instance();
  // Overwritten for a guest too, so the session of an account used earlier does not stay in the
  // settings.
  c.settings().authToken = db && db->isLogged() && !db->isGuest() ? db->session() : std::string();
  if (PendingRegion != -1 && c.settings().useNameServer) {
    // A region picked before the first connection was only stored by ChangeServerCloud. Setting
    // the flag takes the call below past that branch, so it connects to the region now.
    FirstConnectionMade = true;
    ChangeServerCloud(PendingRegion);
  } else {
    c.SetAppVersion(qn_GameData::Instance().GameVersion);
    const std::string stored = PlayerPrefs::GetString(SettingsKeys::LobbyRegion);
    // A stored region that is not in the list is ignored, and the settings keep the region they
    // already have.
    if (!stored.empty() && LobbyRules::ChoiceOfRegion(stored)) c.settings().region = stored;
    c.ConnectUsingSettings();
  }
  ShowLoading(qn_GameTexts::ConnectingToGameServer, false);
}

void qn_Lobby::Disconect() {
  // Cancelled first, since the matchmaking timer could otherwise fire after the connection is
  // closed.
  CancelAutoMatch();
  DisconnectLobbyChat();
  if (Net().isConnected()) Net().Disconnect();
}

void qn_Lobby::DelayDisconnect() { Net().Disconnect(); }

// A region change takes two passes. While connected, the first stores the choice in PendingRegion
// and disconnects 0.2 seconds later; OnDisconnected then sees the request and calls this again,
// now unconnected, to connect to the new region and store its name. An id outside the list returns
// before the matchmaking or the room list is touched.
void qn_Lobby::ChangeServerCloud(int id) {
  NetworkClient& c = Net();
  auto region = LobbyRules::RegionOfChoice(id);
  if (!region) {
    Debug::LogWarning("ChangeServerCloud: region choice " + std::to_string(id) + " is not in the list.");
    return;
  }
  CancelAutoMatch();
  // The rooms listed belong to the region being left.
  ClearRoomList();
  if (c.isConnected() && FirstConnectionMade) {
    serverchangeRequested = true;
    ShowLoading(qn_GameTexts::ConnectingToGameServer, false);
    PendingRegion = id;
    Invoke("DelayDisconnect", 0.2f, [this] { DelayDisconnect(); });
    return;
  }
  if (c.settings().appId.empty()) {
    Debug::LogWarning("An application id is needed in the networking settings to change the region.");
    return;
  }
  if (!FirstConnectionMade) {
    serverchangeRequested = true;
    PendingRegion = id;
    return;
  }
  // Cleared before connecting, so a later disconnect by the client is not taken for a region
  // change and does not reconnect.
  serverchangeRequested = false;
  PendingRegion = -1;
  const std::string name(EnumName(*region));
  c.SetAppVersion(qn_GameData::Instance().GameVersion);
  c.ConnectToRegion(name);
  PlayerPrefs::SetString(SettingsKeys::LobbyRegion, name);
}

// --- service callbacks -------------------------------------------------------------

void qn_Lobby::OnConnected() {
  FirstConnectionMade = true;
  NetworkClient& c = Net();
  if (c.settings().useNameServer) Debug::Log("Server connection established to: " + c.region());
  else Debug::Log("Server connection established to: " + c.region() + " (in-process)");
}

void qn_Lobby::OnConnectedToMaster() {
  // Finishes a connect or a region change by entering the lobby; a client already in a room stays
  // there.
  if (!Net().inRoom()) Net().JoinLobby();
}

void qn_Lobby::OnDisconnected(DisconnectCause cause) {
  CancelAutoMatch();
  ClearRoomList();
  // Disconnects made by the client itself show no notice and may continue a region change below.
  // For other causes the black screen is lifted, so a join or create cut off midway does not hide
  // the notice.
  if (cause != DisconnectCause::DisconnectByClientLogic) {
    FadeTo(0.f, 1.f);
    if (qn_LobbyHud* hud = Hud()) {
      hud->SetShown("disconnection", true);
      hud->SetText("disconnection", Text::Format(qn_GameTexts::DisconnectCause, ToString(cause)));
    }
    Debug::LogWarning(std::string("Failed to connect to server, cause: ") + ToString(cause));
    return;
  }
  // The order matters: quitting wins over a waiting region, and a PendingRegion of -1 means that
  // none is waiting.
  if (AppQuit) {
    Debug::Log("Disconnect from Server!");
  } else if (PendingRegion == -1) {
    Debug::Log("Disconnect from cloud!");
  } else if (serverchangeRequested) {
    Debug::Log("Changing server!");
    ChangeServerCloud(PendingRegion);
  } else {
    Debug::Log("Disconnect from Server.");
  }
}

void qn_Lobby::OnJoinedLobby() {
  NetworkClient& c = Net();
  Debug::Log("Player <b>" + c.nickName() + "</b> joined to the lobby");
  qn_LobbyHud* hud = Hud();
  if (hud) hud->OpenWindow("home");
  // GoToMainMenu opens the home window only while this is false, so a later call leaves whatever
  // window the player has open.
  alreadyLoadHome = true;
  // Back from a room (a left waiting room, a refused join): never a black screen.
  if (hud && hud->fadeAlpha > 0.f) FadeTo(0.f, 1.f);
  // The room this lobby asked for is no longer "just created".
  justCreatedRoomName.clear();
  ShowLoading("", true, 2.f);
  ConnectLobbyChat();
  ResetValues();
}

void qn_Lobby::ResetValues() {
  // Suggests a new name on each entry to the lobby; CreateRoom uses hostName as the room's name.
  hostName = LobbyRules::RoomName(RoomNamePrefix, Random::Range(10, 999));
  if (qn_LobbyHud* hud = Hud()) hud->SetText("RoomNameField", hostName);
  Net().SetMessageQueueRunning(true);
}

void qn_Lobby::OnRoomListUpdate(const std::vector<RoomInfo>& rooms) {
  Debug::Log("Room list updated, total rooms: " + std::to_string(rooms.size()));
  ServerList(rooms);
}

void qn_Lobby::OnLobbyStatisticsUpdate(const LobbyStatistics& s) {
  qn_LobbyHud* hud = Hud();
  if (!hud) return;
  hud->SetText("RoomsCreated", Text::Format(qn_GameTexts::RoomsCreated, s.rooms));
  hud->SetText("PlayersOnline", Text::Format(qn_GameTexts::PlayersOnline, s.playersOnline));
  hud->SetText("PlayersPlaying", Text::Format(qn_GameTexts::PlayersPlaying, s.playersInRooms));
  hud->SetText("PlayersInLobby", Text::Format(qn_GameTexts::PlayersInLobby, s.playersInLobby));
}

void qn_Lobby::OnJoinedRoom() {
  CancelAutoMatch();
  // The attempt is over, so the password flag and the remembered room are dropped; left set, they
  // would carry over into the next refused join or password entry.
  passwordJoin_ = false;
  checkingRoom.reset();
  // With the other join methods the move to the map does not start here; only the lobby chat is
  // closed.
  if (qn_GameData::Instance().lobbyJoinMethod != LobbyJoinMethod::DirectToMap) {
    DisconnectLobbyChat();
    return;
  }
  Debug::Log("Local client joined to the room '" + Net().room()->name + "'");
  StartCoroutine("MoveToGameScene", MoveToGameScene());
}

void qn_Lobby::OnCreateRoomFailed(NetError code, const std::string& message) {
  // Otherwise ServerList would go on hiding the room of this name, which in the RoomExists case is
  // there and was made by an earlier request.
  justCreatedRoomName.clear();
  ShowRoomFailure(JoinFailureText(code, message));
}

void qn_Lobby::OnJoinRoomFailed(NetError code, const std::string& message) {
  // Reads and resets the flag in one step, so a later refusal of a join from the plain list does
  // not open the password window.
  const bool fromPasswordWindow = std::exchange(passwordJoin_, false);
  if (code == NetError::WrongPassword && fromPasswordWindow) {
    // The empty cause restores the view, the music and the lobby without the general failure
    // notice; the reason goes into the password window instead. checkingRoom is still set, so the
    // player can try again.
    ShowRoomFailure("");
    if (qn_LobbyHud* hud = Hud()) {
      hud->OpenWindow("room password");
      hud->SetText("RoomPasswordLog", "Wrong room password");
    }
    return;
  }
  ShowRoomFailure(JoinFailureText(code, message));
}

void qn_Lobby::OnJoinRandomFailed(NetError code, const std::string& message) { OnNoRoomsToJoin(code, message); }

// Undoes what a join or create attempt has changed: the black fade, the stopped music, the lobby
// left and the chat closed. JoinFromList also uses it for a full room before a request is sent;
// the client is then still in the lobby and JoinLobby is skipped.
void qn_Lobby::ShowRoomFailure(const std::string& cause) {
  FadeTo(0.f, 1.f);
  if (qn_LobbyHud* hud = Hud()) {
    hud->PlayMusic(true);
    if (!cause.empty()) {
      hud->SetShown("join failed", true);
      hud->SetText("join failed", cause);
    }
  }
  if (!cause.empty()) Debug::LogWarning("Room refused: " + cause);
  NetworkClient& c = Net();
  // A refused create or join leaves the service's lobby: back to it and its chat.
  if (c.isConnected() && !c.inLobby() && !c.inRoom()) c.JoinLobby();
  ConnectLobbyChat();
}

Routine qn_Lobby::MoveToGameScene() {
  DisconnectLobbyChat();
  while (!Net().inRoom()) co_await NextFrame{};
  const NetRoom* room = Net().room();
  // The scene name comes from the room's properties, not from this client's choices, so it is
  // checked against the local game data before it reaches LoadScene.
  RoomProperties values(*room);
  if (auto problem = LobbyRules::CheckRoomValues(values, qn_GameData::Instance())) {
    // A room that names a scene we do not ship, or values out of range, is left.
    Debug::LogWarning("Room '" + room->name + "' is not played: " + *problem);
    Net().LeaveRoom();
    ShowRoomFailure("This room's settings are not valid");
    co_return;
  }
  Net().SetMessageQueueRunning(false);
  Device::Current().scenes().LoadScene(values.sceneName);
}

// --- the room list -------------------------------------------------------------------

void qn_Lobby::ClearRoomList() {
  cachedRooms_.clear();
  // With the cache already empty, an empty update destroys the old rows and shows the text for no
  // rooms.
  ServerList({});
}

std::vector<qn_RoomInfo*> qn_Lobby::Entries() const {
  std::vector<qn_RoomInfo*> out;
  for (const auto& e : entries_)
    if (qn_RoomInfo* r = e.get()) out.push_back(r);
  return out;
}

// An update is merged into cachedRooms_ and does not replace it: with A and B cached, an update
// with A closed and C open leaves B and C. The rows, however, are destroyed and built anew from
// the whole cache.
void qn_Lobby::ServerList(const std::vector<RoomInfo>& rooms) {
  for (auto& e : entries_)
    if (qn_RoomInfo* r = e.get()) Destroy(&r->gameObject());
  entries_.clear();
  for (const RoomInfo& info : rooms) {
    if (!info.isOpen || !info.isVisible || info.removedFromList) {
      cachedRooms_.erase(info.name);
      continue;
    }
    RoomProperties values(info);
    if (!values.ok()) {
      Debug::LogWarning("Room list: the room '" + info.name + "' is skipped: " + values.error());
      // An older entry of the same name goes too, so the list does not keep showing values that
      // the service has since replaced.
      cachedRooms_.erase(info.name);
      continue;
    }
    cachedRooms_[info.name] = info;
  }
  qn_LobbyHud* hud = Hud();
  if (cachedRooms_.empty()) {
    if (hud) hud->SetText("NoRoomsText", qn_GameTexts::NoRoomsCreated);
    return;
  }
  if (hud) hud->SetText("NoRoomsText", "");
  GameObject* panel = GameObject::Find("RoomListPanel");
  for (const auto& [name, info] : cachedRooms_) {
    // The player is not offered the room that this client is itself creating.
    if (name == justCreatedRoomName) continue;
    GameObject& row = GameObject::Create("RoomInfo", panel ? &panel->transform() : nullptr);
    qn_RoomInfo& entry = row.AddComponent<qn_RoomInfo>();
    entry.GetInfo(info);
    entries_.emplace_back(&entry);
  }
}

// --- joining ---------------------------------------------------------------------------

void qn_Lobby::JoinRoomByName(const RoomInfo& room, const std::string& password) {
  CancelAutoMatch();
  // The answer comes later: OnJoinedRoom goes on towards the match, while OnJoinRoomFailed lifts
  // the black screen again through ShowRoomFailure.
  FadeTo(1.f, 1.f);
  Net().JoinRoom(room.name, password);
}

void qn_Lobby::JoinFromList(const RoomInfo& room) {
  RoomProperties values(room);
  // Ping comes first, then privacy, then free places. A private room goes to the password window
  // without a look at its player count; SetRoomPassworld checks that once the password is entered.
  if (!LobbyRules::PingAllows(Net().GetPing(), values.maxPing)) {
    if (qn_LobbyHud* hud = Hud()) hud->SetShown("max room ping", true);
    return;
  }
  if (values.isPrivate()) {
    if (qn_LobbyHud* hud = Hud()) {
      hud->OpenWindow("room password");
      hud->SetText("RoomPasswordLog", "");
    }
    CheckRoomPassword(room);
    return;
  }
  if (room.playerCount >= room.maxPlayers) return ShowRoomFailure(JoinFailureText(NetError::RoomFull, {}));
  JoinRoomByName(room, {});
}

void qn_Lobby::CheckRoomPassword(const RoomInfo& room) { checkingRoom = room; }

bool qn_Lobby::SetRoomPassworld(const std::string& pass) {
  if (!checkingRoom) {
    Debug::Log("Checking room is not assigned more!");
    return false;
  }
  // A copy, because OnJoinedRoom resets checkingRoom. The ping is tested again since it may have
  // changed while the window was open. A return of true means that the join was sent, not that it
  // was accepted.
  const RoomInfo room = *checkingRoom;
  qn_LobbyHud* hud = Hud();
  if (!LobbyRules::PingAllows(Net().GetPing(), RoomProperties(room).maxPing)) {
    if (hud) {
      hud->OpenWindow("");
      hud->SetShown("max room ping", true);
    }
    return false;
  }
  if (room.playerCount >= room.maxPlayers) {
    if (hud) hud->SetText("RoomPasswordLog", "Wrong room password");
    return false;
  }
  // The service checks the password; a wrong one comes back as a refusal.
  JoinRoomByName(room, pass);
  // Marks the join so that OnJoinRoomFailed answers a WrongPassword refusal by reopening the
  // password window.
  passwordJoin_ = true;
  return true;
}

void qn_Lobby::LoadLocalLevel(const std::string& level) {
  Disconect();
  Device::Current().scenes().LoadScene(level);
}

// --- creating and matchmaking -----------------------------------------------------------

void qn_Lobby::CreateRoom() {
  const qn_GameData& gd = qn_GameData::Instance();
  const GameModesEnabled* mode = GetSelectedGameMode();
  const SceneInfo* map = At(gd.AllScenes, CurrentScene);
  const int* size = At(maxPlayers, players);
  const int* time = At(RoomTime, r_Time);
  const int* ping = At(MaxPing, CurrentMaxPing);
  // Tested before the first side effect, so an index outside its list leaves the matchmaking, chat
  // and nickname as they were.
  if (!mode || !map || !size || !time || !ping) {
    Debug::LogError("CreateRoom: the creation choices point outside their lists.");
    return;
  }
  CancelAutoMatch();
  DisconnectLobbyChat();
  Net().SetNickName(playerName);
  // Set before the request, so a list update that arrives during creation already leaves this room
  // out.
  justCreatedRoomName = hostName;
  RoomOptions o;
  // A mode with AutoTeamSelection overrides the player's choice, and the bots choice counts only
  // in TDM and FFA.
  o.customRoomProperties = NetTable{
      {"rTr", int32_t{*time}},
      {"rGm", std::string(EnumName(mode->gameMode))},
      {"rLn", map->RealSceneName},
      {"rGpr", ToInt(GamePerRounds ? RoundStyle::Rounds : RoundStyle::OneMacht)},
      {"rAt", mode->AutoTeamSelection ? true : AutoTeamSelection},
      {"rCsn", map->ShowName},
      {"rG", int32_t{GetSelectedRoomGoal()}},
      {"rFf", FriendlyFire},
      {"rMp", int32_t{*ping}},
      // The password stays with the service; the listing only says there is one.
      {"rPsw", RoomPasswordField.empty() ? std::string() : std::string(kPrivateMarker)},
      {"rWb", HasBots(mode->gameMode) ? WithBots : false}};
  o.customRoomPropertiesForLobby = LobbyKeys();
  // Only the master starts the waiting room's match.
  o.masterOnlyKeys = {std::string(PropertiesKeys::WaitingState)};
  o.password = RoomPasswordField;
  o.maxPlayers = *size;
  o.isVisible = true;
  o.isOpen = true;
  o.cleanupCacheOnLeave = true;
  o.publishUserId = true;
  Net().CreateRoom(hostName, o);
  FadeTo(1.f, 0.33f);
  if (qn_LobbyHud* hud = Hud()) hud->PlayMusic(false);
}

void qn_Lobby::AutoMatch() {
  // A second press during the 3 second wait does nothing, and CancelAutoMatch can still stop the
  // wait. Once the request is sent, OnJoinedRoom answers a match and OnJoinRandomFailed leads to
  // OnNoRoomsToJoin, which creates a room.
  if (isSeekingMatch) return;
  isSeekingMatch = true;
  if (qn_LobbyHud* hud = Hud()) hud->SetShown("seeking", true);
  Invoke("AutoMatch", 3.f, [this] {
    isSeekingMatch = false;
    if (qn_LobbyHud* hud = Hud()) hud->SetShown("seeking", false);
    NetworkClient& c = Net();
    // Only from the lobby: the wait may have outlived the connection.
    if (!c.isConnectedAndReady() || c.inRoom()) return;
    MatchmakingFilter filter;
    filter.pingLimitKey = std::string(PropertiesKeys::MaxPing);
    filter.ping = c.GetPing();
    c.JoinRandomRoom(filter);
  });
}

void qn_Lobby::CancelAutoMatch() {
  if (!isSeekingMatch) return;
  CancelInvoke("AutoMatch");
  isSeekingMatch = false;
  if (qn_LobbyHud* hud = Hud()) hud->SetShown("seeking", false);
}

void qn_Lobby::OnNoRoomsToJoin(NetError, const std::string&) {
  Debug::Log("No games to join found on matchmaking, creating one.");
  const qn_GameData& gd = qn_GameData::Instance();
  // The draws below use Range(0, size) as an index, which needs a list with entries and an upper
  // bound that is not itself drawn. A mode's goal list may be empty; the goal is then 0.
  if (gd.AllScenes.empty() || GameModes.empty() || maxPlayers.empty() || RoomTime.empty()) {
    Debug::LogError("OnNoRoomsToJoin: no map, mode, size or round length to draw from.");
    return;
  }
  NetworkClient& c = Net();
  const std::string name = LobbyRules::PublicRoomName(c.nickName(), Random::Range(0, 9999));
  justCreatedRoomName = name;
  const SceneInfo& map = gd.AllScenes[static_cast<size_t>(Random::Range(0, static_cast<int>(gd.AllScenes.size())))];
  const int size = maxPlayers[static_cast<size_t>(Random::Range(0, static_cast<int>(maxPlayers.size())))];
  const int time = RoomTime[static_cast<size_t>(Random::Range(0, static_cast<int>(RoomTime.size())))];
  const GameModesEnabled& mode = GameModes[static_cast<size_t>(Random::Range(0, static_cast<int>(GameModes.size())))];
  const auto& goals = mode.GameGoalsOptions;
  const int goal = goals.empty() ? 0 : goals[static_cast<size_t>(Random::Range(0, static_cast<int>(goals.size())))];
  RoomOptions o;
  // The player's choices on the creation screen are not used: this room has the OneMacht round
  // style, no friendly fire, no password, and bots wherever the mode has them.
  o.customRoomProperties = NetTable{{"rTr", int32_t{time}},
                                    {"rGm", std::string(EnumName(mode.gameMode))},
                                    {"rLn", map.RealSceneName},
                                    {"rCsn", map.ShowName},
                                    {"rGpr", ToInt(RoundStyle::OneMacht)},
                                    {"rAt", mode.AutoTeamSelection},
                                    {"rG", int32_t{goal}},
                                    {"rFf", false},
                                    // A limit its own creator passes: the smallest above the current ping.
                                    {"rMp", int32_t{LobbyRules::PingLimitAbove(MaxPing, c.GetPing())}},
                                    {"rPsw", std::string()},
                                    {"rWb", HasBots(mode.gameMode)}};
  o.customRoomPropertiesForLobby = LobbyKeys();
  o.masterOnlyKeys = {std::string(PropertiesKeys::WaitingState)};
  o.maxPlayers = size;
  o.isVisible = true;
  o.isOpen = true;
  o.cleanupCacheOnLeave = true;
  c.CreateRoom(name, o);
  FadeTo(1.f, 0.33f);
  if (qn_LobbyHud* hud = Hud()) hud->PlayMusic(false);
}

// --- the creation selectors --------------------------------------------------------------

const GameModesEnabled* qn_Lobby::GetSelectedGameMode() const { return At(GameModes, CurrentGameMode); }

int qn_Lobby::GetSelectedRoomGoal() const {
  const GameModesEnabled* m = GetSelectedGameMode();
  const int* goal = m ? At(m->GameGoalsOptions, CurrentGameGoal) : nullptr;
  // 0 stands for "no goal": no mode is selected, the mode has no goal options, or the index is
  // outside them.
  return goal ? *goal : 0;
}

std::string qn_Lobby::GetSelectedGoalFullName() const {
  const GameModesEnabled* m = GetSelectedGameMode();
  return LobbyRules::GoalFullName(GetSelectedRoomGoal(), m ? m->GoalName : std::string());
}

void qn_Lobby::ChangeMap(int step) {
  CurrentScene = Step(CurrentScene, step, qn_GameData::Instance().AllScenes.size());
  RefreshCreationView();
}
void qn_Lobby::ChangeRoomSize(int step) {
  players = Step(players, step, maxPlayers.size());
  RefreshCreationView();
}
void qn_Lobby::ChangeRoundLength(int step) {
  r_Time = Step(r_Time, step, RoomTime.size());
  RefreshCreationView();
}
void qn_Lobby::ChangeGoal(int step) {
  const GameModesEnabled* m = GetSelectedGameMode();
  // Without a mode or goal options the count is 0, and Step then puts the index back to 0.
  CurrentGameGoal = Step(CurrentGameGoal, step, m ? m->GameGoalsOptions.size() : 0);
  RefreshCreationView();
}
void qn_Lobby::ChangeMaxPing(int step) {
  CurrentMaxPing = Step(CurrentMaxPing, step, MaxPing.size());
  RefreshCreationView();
}
void qn_Lobby::ChangeGameMode(int step) {
  CurrentGameMode = Step(CurrentGameMode, step, GameModes.size());
  // Modes have their own goal lists: index 3 kept from a list of five would lie outside a list of
  // two, and the goal would read as 0.
  CurrentGameGoal = 0;
  RefreshCreationView();
}

void qn_Lobby::RefreshCreationView() {
  qn_LobbyHud* hud = Hud();
  if (!hud) return;
  const qn_GameData& gd = qn_GameData::Instance();
  // The selectors change only an index and leave the display to this method. A choice outside its
  // list is skipped, so its old text stays on screen.
  if (const int* n = At(maxPlayers, players)) hud->SetText("RoomSizeText", LobbyRules::RoomSizeText(*n));
  if (const int* t = At(RoomTime, r_Time)) hud->SetText("RoundLengthText", LobbyRules::RoundLengthText(*t));
  if (const int* p = At(MaxPing, CurrentMaxPing)) hud->SetText("MaxPingText", LobbyRules::PingLimitText(*p));
  hud->SetText("GoalText", GetSelectedGoalFullName());
  if (const GameModesEnabled* m = GetSelectedGameMode()) {
    hud->SetText("GameModeText", qn_Extensions::GetName(m->gameMode));
    hud->SetShown("BotsToggle", HasBots(m->gameMode));
  }
  if (const SceneInfo* s = At(gd.AllScenes, CurrentScene)) {
    hud->SetText("MapNameText", s->ShowName);
    hud->SetText("MapPreview", s->Preview);
  }
}

// --- the lobby chat -----------------------------------------------------------------------

void qn_Lobby::ConnectLobbyChat() {
  qn_LobbyChat* chat = qn_LobbyChat::Instance();
  const qn_GameData& gd = qn_GameData::Instance();
  // Several paths lead here, among them OnJoinedLobby and ShowRoomFailure, so a chat that is
  // already connected is left alone.
  if (chat && chat->isActiveAndEnabled() && !chat->isConnected() && gd.UseLobbyChat) chat->Connect(gd.GameVersion);
}

void qn_Lobby::DisconnectLobbyChat() {
  if (qn_LobbyChat* chat = qn_LobbyChat::Instance(); chat && chat->isConnected()) chat->Disconnect();
}

}  // namespace Kelt

/*
 * Runs the local member's side of a match: it creates and removes the member's character, records
 * the other actors, passes events to the registered game mode and follows the match state. State
 * changes start at the master as RPCs, and the handlers write GameMatchState, on the master too.
 * Spawning publishes the team, picks a point, instantiates the character and then sets up camera,
 * HUD and clocks. The ways out share RunLeaveRoutine, which leaving_ lets run once, so results,
 * statistics and play time are stored before the room or scene changes.
 */
#include "match/qn_GameManager.h"

#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/net_call.h"
#include "core/network_callbacks.h"
#include "core/properties_keys.h"
#include "core/team_wire.h"
#include "core/text_format.h"
#include "hud/qn_MatchHud.h"
#include "hud/qn_RoomCamera.h"
#include "match/match_net.h"
#include "match/match_rules.h"
#include "match/match_seams.h"
#include "match/qn_ChatRoom.h"
#include "match/qn_GameFinish.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_PingKick.h"
#include "match/qn_RoomMenu.h"
#include "match/qn_SpawnPoint.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_GameManager);

namespace {
// These live outside the component and so outlast a scene; Awake puts them back to their starting
// values for each new match.
DeviceStatic<int> gLocalPlayerViewID{-1};
DeviceStatic<int> gSuicideCount{0};
DeviceStatic<bool> gJoined{false};

constexpr std::string_view kRpcMatchState = "RPCMatchState";
constexpr std::string_view kRpcSyncGame = "RPCSyncGame";
}  // namespace

int& qn_GameManager::LocalPlayerViewID() { return *gLocalPlayerViewID; }
int& qn_GameManager::SuicideCount() { return *gSuicideCount; }
bool& qn_GameManager::Joined() { return *gJoined; }

bool qn_GameManager::isLocalAlive() {
  qn_GameManager* gm = Instance();
  return gm && gm->LocalActor.isAlive;
}
void qn_GameManager::SetLocalAlive(bool alive) {
  if (qn_GameManager* gm = Instance()) gm->LocalActor.isAlive = alive;
}

qn_GameManager* qn_GameManager::Instance() { return FindInstance<qn_GameManager>(); }

// --- lifecycle ---------------------------------------------------------------

void qn_GameManager::Awake() {
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcMatchState), [this](NetArgs a, const NetMessageInfo& i) { RpcMatchState(a, i); });
    v->AddRpc(std::string(kRpcSyncGame), [this](NetArgs a, const NetMessageInfo& i) { RpcSyncGame(a, i); });
  } else {
    Debug::LogError("qn_GameManager needs a NetworkView on its object");
  }
  NetworkClient& c = MatchNet::Client();
  // The lobby stopped the queue while the scene loaded.
  c.SetMessageQueueRunning(true);
  Cursor::SetLock(Presentation::CursorLock::None);
  Joined() = false;
  SuicideCount() = 0;
  LocalPlayerViewID() = -1;
  // Two clocks start together but move apart. StartPlayTime is the base of PlayedTime and is left
  // alone by saves, while playTimeFrom_ moves forward with each save to mark what the account does
  // not have yet.
  StartPlayTime = Time::time();
  playTimeFrom_ = StartPlayTime;
  LocalActor.isRealPlayer = true;
  LocalActor.Name = c.nickName();
  qn_MatchHud* hud = qn_MatchHud::Instance();
  if (hud) {
    hud->ShowCrosshair(false);
    hud->ShowMinimap(false);
  } else {
    Debug::Log("Minimap is enabled but not integrated in this map");
  }
  // In a waiting-room match the team was chosen before this scene loaded, so the member is spawned
  // without a team selection, two seconds after the scene wakes.
  const qn_GameData& gd = qn_GameData::Instance();
  if (gd.lobbyJoinMethod == LobbyJoinMethod::WaitingRoom && MatchNet::InRoom() && MatchNet::LocalTeam() != Team::None)
    Invoke("SpawnPlayerWithCurrentTeam", 2.f, [this] { SpawnPlayerWithCurrentTeam(); });
}

void qn_GameManager::Start() {
  if (!mode_) Debug::LogWarning("No Game Mode has been assigned yet!");
}

void qn_GameManager::OnEnable() {
  MatchNet::Client().AddListener(*this);
  listening_ = true;
  qn_EventHandler::RemoteActorsChange().Add<&qn_GameManager::OnRemoteActorChange>(this);
  // A mode may register before or after this component is enabled. This line covers the first case
  // and IsGameMode the second; relaysAttached_ keeps the two from subscribing twice.
  if (mode_) AttachModeRelays();
}

void qn_GameManager::OnDisable() {
  if (listening_) {
    MatchNet::Client().RemoveListener(*this);
    listening_ = false;
  }
  qn_EventHandler::RemoteActorsChange().Remove<&qn_GameManager::OnRemoteActorChange>(this);
  // The next scene must never call into this scene's mode.
  DetachModeRelays();
}

void qn_GameManager::OnApplicationQuit() {
  NetworkClient& c = MatchNet::Client();
  if (c.isConnected()) c.Disconnect();
}

// --- spawning ----------------------------------------------------------------

bool qn_GameManager::SpawnPlayer(Team t_team) {
  if (spawnInQueque) return false;
  qn_RoomMenu* menu = qn_RoomMenu::Instance();
  // A spectator gets no character now; the menu is only told, through WaitForSpectator, that a
  // spawn was asked for.
  if (menu && menu->SpectatorMode) {
    menu->WaitForSpectator = true;
    return false;
  }
  // The old character goes before the GameFinish test, so a spawn asked for after the end still
  // removes it and creates no new one. It also empties LocalPlayer, which the check after
  // SpawnPlayerModel depends on.
  if (LocalPlayer) DestroyPlayer(false);
  if (GameFinish) {
    if (qn_RoomCamera* cam = qn_RoomCamera::Instance()) cam->SetActive(false);
    return false;
  }
  MatchNet::Client().SetLocalPlayerProperties(NetTable{{std::string(PropertiesKeys::TeamKey), TeamWire::ToProperty(t_team)}});
  LocalPlayerTeam = t_team;
  SpawnPlayerModel(t_team);
  // SpawnPlayerModel returns nothing; a missing spawn point or a failed instantiation shows only
  // as LocalPlayer still being empty.
  if (!LocalPlayer) return false;
  AfterSpawnSetup();
  return true;
}

// A mode without an entry in the game data never makes anyone wait, and neither does a match that
// is still Waiting or Starting.
bool qn_GameManager::MustWaitForRound() {
  const GameModesEnabled* info = qn_GameData::Instance().GetModeInfo(GetGameMode());
  return info && info->onRoundStartedSpawn == OnRoundStartedSpawn::WaitUntilRoundFinish &&
         GameMatchState == MatchState::Playing;
}

void qn_GameManager::WaitForNextRound(Team team) {
  if (qn_RoomMenu* menu = qn_RoomMenu::Instance(); menu && menu->onWaitUntilRoundFinish) menu->onWaitUntilRoundFinish(team);
  SetLocalPlayerToTeam(team);
}

bool qn_GameManager::SpawnUnlessRoundRunning(Team team) {
  if (!MustWaitForRound()) return SpawnPlayer(team);
  // A member who already has a character keeps it, and the result is false in both cases because
  // nothing was spawned.
  if (!LocalPlayer) WaitForNextRound(team);
  return false;
}

void qn_GameManager::SpawnPlayerWithCurrentTeam() {
  SpawnUnlessRoundRunning(MatchNet::LocalTeam());
  Cursor::SetLock(Presentation::CursorLock::Locked);
  if (qn_RoomMenu* menu = qn_RoomMenu::Instance()) {
    menu->isPlaying = true;
    menu->showMenu = false;
  }
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowTeamSelection(false);
}

// Replaces an existing character with a fresh one on the team in the member's properties. A member
// without a character stays without one.
void qn_GameManager::SpawnPlayerIfAlreadyInstanced() {
  if (LocalPlayer) SpawnPlayer(MatchNet::LocalTeam());
}

void qn_GameManager::SetLocalPlayerToTeam(Team team) {
  MatchNet::Client().SetLocalPlayerProperties(NetTable{{std::string(PropertiesKeys::TeamKey), TeamWire::ToProperty(team)}});
  LocalPlayerTeam = team;
  Joined() = true;
}

void qn_GameManager::DestroyPlayer(bool ActiveCamera) {
  if (GameObject* go = LocalPlayer.get()) {
    NetworkClient& c = MatchNet::Client();
    // When the network client does not take the destroy, the object is removed locally, so the
    // character does not linger in this scene.
    if (!c.Destroy(*go)) Destroy(go);
    LocalPlayer.reset();
  }
  LocalActor.Actor.reset();
  LocalActor.ActorView.reset();
  if (qn_RoomCamera* cam = qn_RoomCamera::Instance()) cam->SetActive(ActiveCamera);
}

void qn_GameManager::AddSpawnPoint(Team team, Transform& point) {
  // A team other than Team1 and Team2 falls through to AllSpawnPoints. SpawnPlayerModel and
  // GetAnTeamSpawnPoint choose their list the same way, so the three have to change together.
  auto& list = team == Team::Team1 ? DeltaSpawnPoint : team == Team::Team2 ? ReconSpawnPoint : AllSpawnPoints;
  list.emplace_back(&point);
}

void qn_GameManager::RemoveSpawnPoint(Transform& point) {
  // The team the point was added under is not known here, so all three lists are searched;
  // references whose point is already gone are swept out on the way.
  for (auto* list : {&AllSpawnPoints, &DeltaSpawnPoint, &ReconSpawnPoint})
    std::erase_if(*list, [&](const Ref<Transform>& r) { return r.raw() == &point || !r; });
}

// Leaves pos and rot untouched and returns false when the scene has no live point at all. The list
// passed in is pruned of dead references first, so a list holding only those counts as empty and
// the fallback applies.
bool qn_GameManager::GetSpawn(std::vector<Ref<Transform>>& list, Vector3& pos, Quaternion& rot) {
  std::erase_if(list, [](const Ref<Transform>& r) { return !r; });
  std::vector<Ref<Transform>>* from = &list;
  std::vector<Ref<Transform>> every;
  if (list.empty()) {
    // A map without points for this team: any point will do.
    for (auto* l : {&AllSpawnPoints, &DeltaSpawnPoint, &ReconSpawnPoint})
      for (auto& r : *l)
        if (r) every.push_back(r);
    from = &every;
  }
  if (from->empty()) {
    Debug::LogError("No spawn point in this scene: the character is not created");
    return false;
  }
  // The upper bound of the integer Range is exclusive: with 4 points the index runs from 0 to 3.
  // The emptiness check above has to come first, as there would be no valid index.
  Transform& point = *(*from)[static_cast<size_t>(Random::Range(0, static_cast<int>(from->size())))];
  // A point without a qn_SpawnPoint component spreads characters with a spacing of 3.
  float space = 3.f;
  if (auto* sp = point.gameObject().GetComponent<qn_SpawnPoint>()) space = sp->SpawnSpace;
  pos = MatchRules::SpawnPosition(point.position(), space, Random::insideUnitSphere());
  rot = point.rotation();
  return true;
}

void qn_GameManager::SpawnPlayerModel(Team playerTeam) {
  const qn_GameData& gd = qn_GameData::Instance();
  // Team1 and team-less members share the Player1 character and differ only in their list of
  // points; Team2 changes both.
  std::vector<Ref<Transform>>* list = &AllSpawnPoints;
  std::string templ = gd.Player1.empty() ? "Player1" : gd.Player1;
  if (playerTeam == Team::Team1) {
    list = &DeltaSpawnPoint;
  } else if (playerTeam == Team::Team2) {
    list = &ReconSpawnPoint;
    templ = gd.Player2.empty() ? "Player2" : gd.Player2;
  }
  // Until the player subsystem ships its characters, the minimal ones stand in.
  if (!FindTemplate(templ)) templ = playerTeam == Team::Team2 ? "Player2" : "Player1";
  Vector3 pos;
  Quaternion rot;
  if (!GetSpawn(*list, pos, rot)) return;
  // The team travels as instantiation data, so it arrives with the character itself and does not
  // depend on the "Team" property having been received.
  GameObject* go = MatchNet::Client().Instantiate(templ, pos, rot, {TeamWire::ToValue(playerTeam)});
  if (!go) {
    Debug::LogError("The character " + templ + " could not be created");
    return;
  }
  LocalPlayer = go;
  LocalActor.Actor = &go->transform();
  LocalActor.ActorView = go->GetComponent<NetworkView>();
  LocalActor.Team = playerTeam;
  LocalActor.isAlive = true;
  // A character without an "AimPoint" child is aimed at by its root, so AimPosition is set after
  // every successful spawn.
  Transform* aim = go->transform().Find("AimPoint");
  LocalActor.AimPosition = aim ? aim : &go->transform();
  qn_MatchHud* hud = qn_MatchHud::Instance();
  // EnterInGamePlay is raised after this test, so the match info appears on the first spawn and
  // not on later respawns.
  if (!EnterInGamePlay && hud) hud->ShowMatchInfo();
  EnterInGamePlay = true;
  qn_EventHandler::PlayerLocalSpawnEvent();
  if (hud) hud->ShowCrosshair(true);
}

void qn_GameManager::AfterSpawnSetup() {
  if (qn_RoomCamera* cam = qn_RoomCamera::Instance()) cam->SetActive(false);
  qn_MatchHud* hud = qn_MatchHud::Instance();
  if (hud) hud->FadeIn();
  Cursor::SetLock(Presentation::CursorLock::Locked);
  // Play time counts from the first spawn and not from the scene load. If SavePlayTime has already
  // run, playTimeFrom_ stays where it is, since moving it would drop the time gathered since that
  // save. SetLocalPlayerToTeam also sets Joined, so a member who first waited for a round keeps
  // the clock from Awake.
  if (!Joined()) {
    StartPlayTime = Time::time();
    if (!playTimeSavedOnce_) playTimeFrom_ = StartPlayTime;
  }
  Joined() = true;
  if (hud) hud->ShowMinimap(true);
  else Debug::Log("MiniMap addon is enabled but not integrated in this scene");
}

// --- game mode ---------------------------------------------------------------

bool qn_GameManager::IsGameMode(GameMode mode, IGameMode* logic) {
  // Each mode component offers itself and only the one matching the room's mode is taken; a false
  // result tells the others that they are not in charge.
  if (GetGameMode() != mode) return false;
  if (mode_ && modeComponent_) {
    Debug::LogError("A GameMode has been assigned before, only 1 game mode can be assigned per match.");
    return false;
  }
  mode_ = logic;
  // modeComponent_ watches the lifetime of the object behind the plain mode_ pointer. Once that
  // component is gone, GameModeLogic returns null and another mode may register. A logic object
  // that is not a Component would leave it null, and its events would not be forwarded.
  modeComponent_ = dynamic_cast<Component*>(logic);
  if (isActiveAndEnabled()) AttachModeRelays();
  Debug::Log("Game Mode: " + std::string(EnumName(mode)));
  return true;
}

IGameMode* qn_GameManager::GameModeLogic() const { return modeComponent_ ? mode_ : nullptr; }

void qn_GameManager::AttachModeRelays() {
  IGameMode* m = GameModeLogic();
  if (!m || relaysAttached_) return;
  relaysAttached_ = true;
  // The handlers are registered under this manager as their key, which is what lets
  // DetachModeRelays take them off with RemoveAll(this). A relay added here needs its counterpart
  // there.
  qn_NetworkCallbacks::PlayerEnteredRoom().Add(this, [m](const NetPlayer& p) { m->OnOtherPlayerEnter(p); });
  qn_NetworkCallbacks::RoomPropertiesUpdate().Add(this, [m](const NetTable& t) { m->OnRoomPropertiesUpdate(t); });
  qn_NetworkCallbacks::PlayerLeftRoom().Add(this, [m](const NetPlayer& p) { m->OnOtherPlayerLeave(p); });
  qn_EventHandler::onLocalPlayerDeath().Add<&qn_GameManager::OnLocalDeath>(this);
}

void qn_GameManager::DetachModeRelays() {
  if (!relaysAttached_) return;
  relaysAttached_ = false;
  qn_NetworkCallbacks::PlayerEnteredRoom().RemoveAll(this);
  qn_NetworkCallbacks::RoomPropertiesUpdate().RemoveAll(this);
  qn_NetworkCallbacks::PlayerLeftRoom().RemoveAll(this);
  qn_EventHandler::onLocalPlayerDeath().Remove<&qn_GameManager::OnLocalDeath>(this);
}

void qn_GameManager::OnLocalDeath() {
  if (IGameMode* m = GameModeLogic()) m->OnLocalPlayerDeath();
}

void qn_GameManager::SetPoint(int points, GameMode mode, Team team) {
  IGameMode* m = GameModeLogic();
  // Points meant for a mode other than the room's are dropped, so shared scoring code can report
  // without first asking which mode is running.
  if (m && GetGameMode() == mode) m->OnLocalPoint(points, team);
}

void qn_GameManager::SetPointFromLocalPlayer(int points, GameMode mode) { SetPoint(points, mode, LocalPlayerTeam); }

void qn_GameManager::OnLocalPlayerKill() {
  if (IGameMode* m = GameModeLogic()) m->OnLocalPlayerKill();
}

void qn_GameManager::OnGameTimeFinish(bool gameOver) {
  // Set before the mode is told, so that whatever the mode does in OnFinishTime already sees a
  // finished match and SpawnPlayer refuses new characters.
  GameFinish = true;
  if (IGameMode* m = GameModeLogic()) m->OnFinishTime(gameOver);
}

bool qn_GameManager::isLocalPlayerWinner() const {
  IGameMode* m = GameModeLogic();
  return m && m->isLocalPlayerWinner();
}

// --- match state -------------------------------------------------------------

bool qn_GameManager::TeamsPopulated() const {
  return MatchNet::CountInTeam(Team::Team1) > 0 && MatchNet::CountInTeam(Team::Team2) > 0;
}

// Returns true when the match has to wait and false when it may go on. With MinPlayers 4 in a team
// mode, five members who are all in Team1 still wait, because both teams need someone; in a
// one-team mode four members are enough. A minimum of 1 or less skips these tests and goes to
// Waiting. On the way onward only team modes call onAllPlayersRequiredIn.
bool qn_GameManager::WaitForPlayers(int MinPlayers) {
  if (MinPlayers > 1) {
    const bool ffa = isOneTeamMode();
    const int members = MatchNet::MemberCount();
    if (!ffa && members >= MinPlayers && TeamsPopulated()) {
      if (onAllPlayersRequiredIn) onAllPlayersRequiredIn();
      return false;
    }
    if (ffa && members >= MinPlayers) return false;
  }
  WaitingPlayersAmount = MinPlayers;
  SetGameState(MatchState::Waiting);
  return true;
}

void qn_GameManager::SetGameState(MatchState state) {
  if (!MatchNet::IsMaster()) return;
  // GameMatchState is not written here. The master is among the receivers and takes the new state
  // in RpcMatchState like everyone else.
  if (NetworkView* v = networkView()) v->RPC(kRpcMatchState, RpcTarget::All, {NetValue(ToInt(state))});
}

void qn_GameManager::RpcMatchState(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcMatchState, args, info);
  // A state from anyone but the master is dropped, and the value is stored only after the whole
  // message has decoded, so a malformed one leaves the old state in place.
  if (!call.FromMaster()) return;
  const MatchState state = call.Enum<MatchState>("state");
  if (!call.Decoded()) return;
  GameMatchState = state;
}

void qn_GameManager::RpcSyncGame(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcSyncGame, args, info);
  if (!call.FromMaster()) return;
  const MatchState state = call.Enum<MatchState>("state");
  if (!call.Decoded()) return;
  Debug::Log("Game sync by master, match state: " + std::string(EnumName(state)));
  GameMatchState = state;
  // The state is stored first, so the newcomer's timer starts up with the master's current state
  // already in GameMatchState.
  if (!MatchNet::IsMaster())
    if (qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance()) timer->Init();
}

void qn_GameManager::ShowWaitingCount() {
  if (qn_MatchHud* hud = qn_MatchHud::Instance())
    hud->ShowWaitingText(Text::Format(qn_GameTexts::WaitingPlayers, MatchNet::MemberCount(), WaitingPlayersAmount));
}

void qn_GameManager::CheckPlayersInMatch() {
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  // This runs again for every team change, so a clock that is already running or a match that is
  // not Waiting ends it here and a later joiner cannot restart the round.
  if ((timer && timer->Initialized) || GameMatchState != MatchState::Waiting) return;
  if (MatchNet::MemberCount() < WaitingPlayersAmount) {
    ShowWaitingCount();
    return;
  }
  const bool ffa = isOneTeamMode();
  // Reached once the head count is met. One-team modes and matches for a single player need no
  // more; other modes also need a member in both teams, so 4 of 4 players in Team1 keep waiting.
  if (!(ffa || WaitingPlayersAmount < 2 || TeamsPopulated())) {
    if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowWaitingText("Waiting for balance team players");
    return;
  }
  // Starting goes out before the clock's start so that the state ends as
  // Playing once the round's clock runs.
  SetGameState(MatchState::Starting);
  // Only the master starts the clock, while the time state, the callback and the hidden waiting
  // text below apply on every member that gets this far.
  if (MatchNet::IsMaster() && timer) timer->InitAfterWait();
  if (timer) timer->SetTimeState(RoomTimeState::Started, true);
  if (onAllPlayersRequiredIn) onAllPlayersRequiredIn();
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->HideWaitingText();
}

// --- service callbacks ---------------------------------------------------------

void qn_GameManager::OnPlayerPropertiesUpdate(const NetPlayer&, const NetTable& changed) {
  // Updates that do not carry a team, such as a changed kill count, yield no value and end here. A
  // change to Team::None cannot start a match, so it only refreshes the waiting count.
  auto team = TeamWire::FromProperty(changed.Find(PropertiesKeys::TeamKey));
  if (!team) return;
  if (*team != Team::None) CheckPlayersInMatch();
  else if (GameMatchState == MatchState::Waiting) ShowWaitingCount();
}

void qn_GameManager::OnPlayerEnteredRoom(const NetPlayer& player) {
  Debug::Log("Player connected: " + player.nickName);
  // Only the master answers, and only to the newcomer, who missed the state messages sent earlier;
  // the other members already hold the state.
  if (MatchNet::IsMaster())
    if (NetworkView* v = networkView()) v->RPC(kRpcSyncGame, player.actorNumber, {NetValue(ToInt(GameMatchState))});
}

void qn_GameManager::OnPlayerLeftRoom(const NetPlayer& player) {
  Debug::LogWarning("Player disconnected: " + player.nickName);
}

void qn_GameManager::OnMasterClientSwitched(const NetPlayer& newMaster) {
  Debug::Log("We have a new masterclient: " + newMaster.nickName);
  const std::string line = "We have a new masterclient: " + Text::SafePeerLine(newMaster.nickName, Text::kMaxPeerName);
  if (qn_ChatRoom* chat = qn_ChatRoom::Instance()) chat->AddLine(line);
  else if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->AddChatLine(line);
}

void qn_GameManager::OnDisconnected(DisconnectCause cause) {
  Debug::Log(std::string("Clean up a bit after server quit, cause: ") + ToString(cause));
  NetworkClient& c = MatchNet::Client();
  // The queue is stopped so that no network message reaches this scene while it is being replaced;
  // Awake of the next match scene turns it on again.
  c.SetMessageQueueRunning(false);
  // The connection is already lost, so this runs only the saving part and loads the scene
  // directly. If a leave had begun before, the routine does nothing and the scene is still loaded.
  RunLeaveRoutine(LeaveReason::Disconnect, false);
  MatchNet::LoadLobby(qn_GameData::Instance().OnDisconnectScene);
}

// --- leaving and saves ---------------------------------------------------------

void qn_GameManager::SavePlayTime() {
  // Whole seconds only; the unsaved fraction carries over to the next save
  // so that many saves neither lose nor gain time.
  const int seconds = static_cast<int>(std::floor(Time::time() - playTimeFrom_));
  playTimeSavedOnce_ = true;
  if (seconds <= 0) return;
  // Moves on by the saved whole seconds and not to the current time. After 12.7 seconds 12 are
  // saved and 0.7 stay; 5.5 seconds later 6.2 are due, so 6 are saved. The mark also moves when
  // nobody is signed in.
  playTimeFrom_ += seconds;
  if (IMatchAccount* a = MatchAccount::SignedIn()) a->SavePlayTime(seconds);
}

void qn_GameManager::SaveRoundStatistics() {
  IMatchAccount* a = MatchAccount::SignedIn();
  const NetPlayer* me = MatchNet::Client().localPlayer();
  if (!a || !me) return;
  a->SaveStatistics(MatchNet::PlayerInt(*me, PropertiesKeys::ScoreKey), MatchNet::PlayerInt(*me, PropertiesKeys::KillsKey),
                    MatchNet::PlayerInt(*me, PropertiesKeys::DeathsKey));
}

void qn_GameManager::RunLeaveRoutine(LeaveReason reason, bool saveStatistics) {
  if (leaving_) return;
  // Set before any saving, so a call that comes back in through one of the steps below ends at
  // once.
  leaving_ = true;
  // A leave for one reason ends the checks that would leave for another.
  if (reason != LeaveReason::Ping)
    if (qn_PingKick* ping = qn_PingKick::Instance()) ping->CancelPendingKick();
  // A one-match room's results, when they are collected and not yet saved.
  if (qn_GameFinish* gf = qn_GameFinish::Instance()) gf->SaveResults();
  // SaveResults has to run before this test: when it stores the collected results it marks the
  // statistics as saved, and testing first would add the same kills and deaths twice.
  if (saveStatistics && !matchStatisticsSaved_) {
    SaveRoundStatistics();
    matchStatisticsSaved_ = true;
  }
  SavePlayTime();
}

void qn_GameManager::LeaveMatch(LeaveReason reason, bool saveStatistics) {
  // RunLeaveRoutine has the same guard but returns nothing, so without this check a second call
  // would still leave the room or load the lobby again.
  if (leaving_) return;
  RunLeaveRoutine(reason, saveStatistics);
  NetworkClient& c = MatchNet::Client();
  if (c.isConnected() && c.inRoom()) c.LeaveRoom();
  else MatchNet::LoadLobby(qn_GameData::Instance().MainMenuScene);
}

double qn_GameManager::PlayedTime() const { return Time::time() - StartPlayTime; }

// --- actors ------------------------------------------------------------------

void qn_GameManager::OnRemoteActorChange(const std::string& actorName, KeltPlayer* playerData, bool spawning) {
  // Actors are matched by name, and a despawn does not remove the record: it stays in the list so
  // that the next spawn under that name reuses it.
  KeltPlayer* known = nullptr;
  for (auto& a : OthersActorsInScene)
    if (a.Name == actorName) {
      known = &a;
      break;
    }
  if (!known) {
    if (!spawning) return;
    if (!playerData) {
      Debug::LogWarning("Actor data for " + actorName + " has not been build yet.");
      return;
    }
    KeltPlayer rec = *playerData;
    // Callers may hand over a record with only the transform set. The view is looked up here
    // because both FindActor overloads that search by network identity need it.
    if (!rec.ActorView && rec.Actor) rec.ActorView = rec.Actor->gameObject().GetComponent<NetworkView>();
    OthersActorsInScene.push_back(std::move(rec));
    return;
  }
  // A spawn overwrites the record, or only marks it alive when no data came. A despawn marks it
  // dead only once its Actor is gone, so a late despawn notice does not affect a character that
  // has already been replaced.
  if (spawning) {
    if (playerData) *known = *playerData;
    else known->isAlive = true;
  } else if (!known->Actor) {
    known->isAlive = false;
  }
}

Transform* qn_GameManager::FindActor(int ViewID) {
  for (auto& a : OthersActorsInScene)
    if (NetworkView* v = a.ActorView.get(); v && v->viewID == ViewID) return a.Actor.get();
  if (NetworkView* v = LocalActor.ActorView.get(); v && v->viewID == ViewID) return LocalActor.Actor.get();
  return nullptr;
}

Transform* qn_GameManager::FindActor(const NetPlayer& member) {
  for (auto& a : OthersActorsInScene)
    if (NetworkView* v = a.ActorView.get(); v && v->ownerActorNr() == member.actorNumber) return a.Actor.get();
  if (NetworkView* v = LocalActor.ActorView.get(); v && v->ownerActorNr() == member.actorNumber)
    return LocalActor.Actor.get();
  return nullptr;
}

// Compares the name of the scene object, while GetKeltPlayer compares the recorded Name. The local
// record is returned here only while it has a character; GetKeltPlayer returns it without one too.
KeltPlayer* qn_GameManager::FindActor(const std::string& actorName) {
  for (auto& a : OthersActorsInScene)
    if (Transform* t = a.Actor.get(); t && t->gameObject().name() == actorName) return &a;
  if (LocalActor.Actor && MatchNet::Client().nickName() == actorName) return &LocalActor;
  return nullptr;
}

KeltPlayer* qn_GameManager::GetKeltPlayer(const std::string& nickName) {
  for (auto& a : OthersActorsInScene)
    if (a.Name == nickName) return &a;
  if (nickName == MatchNet::Client().nickName()) return &LocalActor;
  return nullptr;
}

// The pointers lead into OthersActorsInScene, so a newly recorded actor can invalidate them when
// the vector grows. Use them at once and do not store them.
std::vector<KeltPlayer*> qn_GameManager::GetNonTeamMatePlayers(bool includeBots) {
  std::vector<KeltPlayer*> out;
  // In free-for-all everyone shares the one team, and everyone else is an enemy.
  const bool everyoneElse = isOneTeamMode();
  for (auto& a : OthersActorsInScene)
    if ((everyoneElse || a.Team != LocalPlayerTeam) && (a.isRealPlayer || includeBots)) out.push_back(&a);
  return out;
}

Transform* qn_GameManager::GetAnSpawnPoint() {
  // Unlike GetSpawn there is no fallback to the team lists: callers get null when no team-less
  // point is left.
  std::erase_if(AllSpawnPoints, [](const Ref<Transform>& r) { return !r; });
  if (AllSpawnPoints.empty()) return nullptr;
  return AllSpawnPoints[static_cast<size_t>(Random::Range(0, static_cast<int>(AllSpawnPoints.size())))].get();
}

Transform* qn_GameManager::GetAnTeamSpawnPoint(Team team, bool sequencial) {
  auto& list = team == Team::Team1 ? DeltaSpawnPoint : team == Team::Team2 ? ReconSpawnPoint : AllSpawnPoints;
  std::erase_if(list, [](const Ref<Transform>& r) { return !r; });
  if (list.empty()) return nullptr;
  const int n = static_cast<int>(list.size());
  // A random pick leaves the cursors alone; only sequential calls advance them. Dead points are
  // removed beforehand so that the cursor is taken over the current count.
  if (!sequencial) return list[static_cast<size_t>(Random::Range(0, n))].get();
  // Team2 and the team-less list share one cursor.
  int& cursor = team == Team::Team1 ? currentDeltaSpawnPoint : currentReconSpawnPoint;
  return list[static_cast<size_t>(MatchRules::NextCursor(cursor, n))].get();
}

Camera* qn_GameManager::CameraRendered() const {
  if (Camera* c = cameraRendered_.get()) return c;
  return Camera::main();
}

void qn_GameManager::SetCameraRendered(Camera* camera) {
  Camera* cur = cameraRendered_.get();
  // An enabled camera gives way only to one with a greater depth: at depth 1 it stays against 0 or
  // 1 and yields to 2. A disabled or missing one is replaced by whatever comes, and null clears
  // the choice, after which CameraRendered falls back to the main camera.
  if (cur && cur->isActiveAndEnabled() && camera && cur->depth >= camera->depth) return;
  cameraRendered_ = camera;
}

}  // namespace Kelt

/*
 * Runs the room from joining until the map loads: it picks a team, collects ready marks and moves
 * to the map once the room's waiting state becomes Started. Ready marks travel as events into each
 * member's own readyPlayers, and the master sends its list to a newcomer. StartGame only writes
 * the room property; the move begins in OnRoomPropertiesUpdate, on the master as on the others.
 * The message queue is stopped ahead of LoadMap, which restarts it if it turns the room down.
 */
#include "match/qn_WaitingRoom.h"

#include "core/extensions.h"
#include "core/game_data.h"
#include "core/net_call.h"
#include "core/properties_keys.h"
#include "core/room_properties.h"
#include "core/text_format.h"
#include "hud/qn_LobbyHud.h"
#include "lobby/lobby_rules.h"
#include "match/match_seams.h"
#include "match/qn_WaitingRoomUI.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <limits>

#include <algorithm>
#include <charconv>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_WaitingRoom);

namespace {
DeviceStatic<RaiseEventOptions> gEventsAll;
constexpr size_t kMaxReadyText = 4096;  // bytes of event 103's list
}  // namespace

RaiseEventOptions& qn_WaitingRoom::EventsAll() { return *gEventsAll; }
qn_WaitingRoom* qn_WaitingRoom::Instance() { return FindInstance<qn_WaitingRoom>(); }
qn_WaitingRoomUI* qn_WaitingRoom::UI() const { return qn_WaitingRoomUI::Instance(); }

bool qn_WaitingRoom::InUse() const { return qn_GameData::Instance().lobbyJoinMethod == LobbyJoinMethod::WaitingRoom; }

void qn_WaitingRoom::Awake() {
  readyPlayers.clear();
  // The sender has to be among the receivers: SetLocalPlayerReady does not touch readyPlayers and
  // relies on its own event coming back.
  EventsAll().receivers = ReceiverGroup::All;
}

void qn_WaitingRoom::OnEnable() {
  // A second registration would overwrite eventCallback_, and OnDisable could then remove only the
  // newer callback.
  if (listening_) return;
  NetworkClient& c = NetworkClient::Current();
  c.AddListener(*this);
  // The client keeps the callback, so it captures a Ref and checks it on each event instead of
  // trusting this.
  Ref<qn_WaitingRoom> self(this);
  eventCallback_ = c.AddEventCallback([self](const NetEvent& ev) {
    if (qn_WaitingRoom* w = self.get()) w->OnEventCustom(ev);
  });
  listening_ = true;
}

void qn_WaitingRoom::OnDisable() {
  if (!listening_) return;
  NetworkClient& c = NetworkClient::Current();
  c.RemoveListener(*this);
  c.RemoveEventCallback(eventCallback_);
  listening_ = false;
}

// --- joining -------------------------------------------------------------------

void qn_WaitingRoom::OnJoinedRoom() {
  if (!InUse()) return;
  readyPlayers.clear();
  isLocalReady = false;
  // Cleared for each room; left true from an earlier one, it would keep OnRoomPropertiesUpdate
  // from ever starting the move.
  moving_ = false;
  StartCoroutine("Joining", Joining());
}

Routine qn_WaitingRoom::Joining() {
  NetworkClient& c = NetworkClient::Current();
  while (!c.inRoom()) co_await NextFrame{};
  if (!c.isMasterClient()) {
    auto state = qn_Extensions::ReadInt(c.room()->properties, PropertiesKeys::WaitingState, "the room");
    // A missing or unreadable state counts as Waiting. In a room already started, the member goes
    // straight to the map, without a team from here; the map scene then sees that it has none.
    if (state.value_or(ToInt(WaitingState::Waiting)) == ToInt(WaitingState::Started)) {
      c.SetMessageQueueRunning(false);
      LoadMap();
      co_return;
    }
  } else {
    // The master does not read the state but publishes Waiting itself.
    SetWaitingState(WaitingState::Waiting);
  }
  if (qn_LobbyHud* hud = qn_LobbyHud::Instance()) hud->OpenWindow("");
  AutoJoinToTeam();
  co_await WaitForSeconds{0.5f};
  if (qn_WaitingRoomUI* ui = UI()) ui->Show();
}

void qn_WaitingRoom::AutoJoinToTeam() {
  NetworkClient& c = NetworkClient::Current();
  if (!c.inRoom()) return;
  IMatchAccount* account = MatchAccount::SignedIn();
  c.SetLocalPlayerProperties(NetTable{{std::string(PropertiesKeys::TotalScore), int32_t{account ? account->lifetimeScore() : 0}}});
  Team team = Team::Team1;
  if (isOneTeamModeUpdate()) {
    team = Team::All;
  } else {
    int team1 = 0, team2 = 0;
    for (const NetPlayer* p : c.playerList()) {
      Team t = qn_Extensions::GetPlayerTeam(p);
      team1 += t == Team::Team1;
      team2 += t == Team::Team2;
    }
    // The smaller team is taken and a tie goes to Team1: 2 against 1 gives Team2, 1 against 1
    // gives Team1.
    if (team1 > team2) team = Team::Team2;
  }
  JoinToTeam(team);
}

void qn_WaitingRoom::JoinToTeam(Team team) {
  NetworkClient& c = NetworkClient::Current();
  if (c.inRoom()) qn_Extensions::SetPlayerTeam(c.localPlayer(), team);
}

// --- ready marks -----------------------------------------------------------------

void qn_WaitingRoom::SetLocalPlayerReady() {
  NetworkClient& c = NetworkClient::Current();
  if (!c.inRoom()) return;
  // The local flag flips at once, whereas the mark in readyPlayers changes only when the event
  // arrives.
  isLocalReady = !isLocalReady;
  // Despite its key, "WaitingState" carries a PlayerState here, not the room's WaitingState.
  NetTable payload{{"WaitingState", ToInt(isLocalReady ? PlayerState::Ready : PlayerState::NoReady)},
                   {"playerID", int32_t{c.localActorNumber()}}};
  c.RaiseEvent(PropertiesKeys::WaitingPlayerReadyEvent, payload, EventsAll(), true);
}

void qn_WaitingRoom::OnEventCustom(const NetEvent& ev) {
  // A payload that is not a table becomes null and is left to the NetCall checks in the two
  // handlers.
  const NetTable* payload = ev.payload.TryGet<NetTable>();
  if (ev.code == PropertiesKeys::WaitingPlayerReadyEvent) OnReceivePlayerState(payload, ev.senderActor);
  else if (ev.code == PropertiesKeys::WaitingInitialSyncEvent) OnReceiveInitialInfo(payload, ev.senderActor);
}

void qn_WaitingRoom::AddReady(int actor) {
  // A mark counts once, and only for a member who is still here.
  if (std::find(readyPlayers.begin(), readyPlayers.end(), actor) != readyPlayers.end()) return;
  if (!NetworkClient::Current().FindPlayer(actor)) return;
  readyPlayers.push_back(actor);
}

void qn_WaitingRoom::OnReceivePlayerState(const NetTable* payload, int senderActor) {
  NetCall call("WaitingPlayerReadyEvent", payload, senderActor);
  if (!call.FromMember()) return;
  const int32_t state = call.Int("WaitingState", 0, 1);
  const int32_t id = call.Int("playerID", 1, std::numeric_limits<int32_t>::max());
  if (!call.Decoded()) return;
  // A member marks itself only.
  if (!call.Allow(id == senderActor)) return;
  if (state == ToInt(PlayerState::Ready)) AddReady(id);
  else std::erase(readyPlayers, id);
  // The list is redrawn for the sender too, since its own event takes this same path.
  if (qn_WaitingRoomUI* ui = UI()) ui->UpdateAllPlayersStates();
}

void qn_WaitingRoom::OnReceiveInitialInfo(const NetTable* payload, int senderActor) {
  NetCall call("WaitingInitialSyncEvent", payload, senderActor);
  if (!call.FromMaster()) return;
  const std::string list = call.Text("playerID", kMaxReadyText);
  if (!call.Decoded()) return;
  // Splits at commas: "3,7" marks 3 and 7, while "3,,x" marks 3 and logs two warnings, one for the
  // empty piece and one for "x". An empty list adds nothing.
  for (std::string_view rest = list; !rest.empty();) {
    const size_t cut = rest.find(',');
    std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    int actor = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), actor);
    // from_chars stops at the first character it cannot use, so "7a" would pass as 7 without the
    // end check. A number too large for int is caught by ec.
    if (ec != std::errc() || end != piece.data() + piece.size()) {
      Debug::LogWarning("WaitingInitialSyncEvent: \"" + Text::SafePeerLine(piece, Text::kMaxPeerName) +
                        "\" is not an actor number; skipped.");
      continue;
    }
    // Adds to the list instead of replacing it, so marks that came in by event before this one are
    // kept.
    AddReady(actor);
  }
  if (qn_WaitingRoomUI* ui = UI()) ui->UpdateAllPlayersStates();
}

// --- the start -----------------------------------------------------------------------

void qn_WaitingRoom::StartGame() {
  // Only requests the start. The master moves to the map like the others, when the property change
  // comes back.
  if (!NetworkClient::Current().isMasterClient()) return;
  SetWaitingState(WaitingState::Started);
}

void qn_WaitingRoom::SetWaitingState(WaitingState state) {
  NetworkClient& c = NetworkClient::Current();
  if (!c.inRoom()) return;
  const std::string key(PropertiesKeys::WaitingState);
  // Applied only if the room still holds what this member saw (or nothing):
  // two masters, one after a hand-over, never both start.
  const NetValue* current = c.room()->properties.Find(key);
  NetTable expected{{key, current ? *current : NetValue()}};
  c.SetRoomProperties(NetTable{{key, ToInt(state)}}, &expected);
}

void qn_WaitingRoom::LoadMap() {
  NetworkClient& c = NetworkClient::Current();
  if (!c.inRoom()) return;
  RoomProperties values(*c.room());
  // The values come from the room's properties, so they are checked before the scene name among
  // them is used.
  if (auto problem = LobbyRules::CheckRoomValues(values, qn_GameData::Instance())) {
    Debug::LogWarning("Room '" + c.room()->name + "' is not played: " + *problem);
    // Both ways into LoadMap have stopped the queue. It must run again before leaving, because the
    // client stays in this scene and still needs its callbacks.
    c.SetMessageQueueRunning(true);
    c.LeaveRoom();
    return;
  }
  Device::Current().scenes().LoadScene(values.sceneName);
}

Routine qn_WaitingRoom::MoveToMap() {
  if (qn_WaitingRoomUI* ui = UI()) ui->ShowLoadingMap();
  co_await WaitForSeconds{2.f};
  qn_LobbyHud* hud = qn_LobbyHud::Instance();
  // Alpha rises from 0 over 0.3 s; frames of 0.15 s give 0 and 0.5. Without a HUD the fade is
  // skipped.
  for (float t = 0.f; hud && t < 0.3f; t += Time::deltaTime()) {
    hud->fadeAlpha = t / 0.3f;
    co_await NextFrame{};
  }
  // The loop ends on a value below 1, so full cover is set here before the load.
  if (hud) hud->fadeAlpha = 1.f;
  LoadMap();
}

// --- service callbacks ------------------------------------------------------------------

void qn_WaitingRoom::OnPlayerEnteredRoom(const NetPlayer& player) {
  if (!InUse()) return;
  if (qn_WaitingRoomUI* ui = UI()) ui->UpdatePlayerCount();
  NetworkClient& c = NetworkClient::Current();
  if (!c.isMasterClient()) return;
  std::string list;
  // The comma goes before each entry but the first: 3 and 7 give "3,7", and no marks give an empty
  // text, which the receiver reads as none.
  for (size_t i = 0; i < readyPlayers.size(); ++i) list += (i ? "," : "") + std::to_string(readyPlayers[i]);
  RaiseEventOptions to;
  // Sent to the newcomer alone; it has missed the ready events raised before it came.
  to.targetActors = {player.actorNumber};
  c.RaiseEvent(PropertiesKeys::WaitingInitialSyncEvent, NetTable{{"playerID", list}}, to, true);
}

void qn_WaitingRoom::OnPlayerLeftRoom(const NetPlayer& player) {
  if (!InUse()) return;
  // The mark goes before the list is rebuilt, so the leaver is no longer counted as ready.
  std::erase(readyPlayers, player.actorNumber);
  if (qn_WaitingRoomUI* ui = UI()) ui->InstancePlayerList();
}

void qn_WaitingRoom::OnPlayerPropertiesUpdate(const NetPlayer&, const NetTable&) {
  if (!InUse()) return;
  if (qn_WaitingRoomUI* ui = UI()) ui->InstancePlayerList();
}

void qn_WaitingRoom::OnMasterClientSwitched(const NetPlayer&) {
  if (!InUse()) return;
  if (qn_WaitingRoomUI* ui = UI()) ui->UpdateRoomInfoUI();
}

void qn_WaitingRoom::OnRoomPropertiesUpdate(const NetTable& changed) {
  if (!InUse()) return;
  if (const NetValue* v = changed.Find(PropertiesKeys::WaitingState)) {
    const int32_t* state = v->TryGet<int32_t>();
    // moving_ lets one Started begin the move; a repeated update would otherwise start MoveToMap
    // again.
    if (state && *state == ToInt(WaitingState::Started) && !moving_) {
      moving_ = true;
      // Stopped before the wait, so the queue stands still for the roughly 2.3 s (2 + 0.3) until
      // LoadMap.
      NetworkClient::Current().SetMessageQueueRunning(false);
      StartCoroutine("MoveToMap", MoveToMap());
    }
    return;
  }
  if (qn_WaitingRoomUI* ui = UI()) ui->UpdateRoomInfoUI();
}

void qn_WaitingRoom::OnLeftRoom() {
  readyPlayers.clear();
  isLocalReady = false;
  if (qn_WaitingRoomUI* ui = UI()) ui->Hide();
}

}  // namespace Kelt

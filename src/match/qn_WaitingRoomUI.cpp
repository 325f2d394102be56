/*
 * Fills the waiting room's screen from three sources: the network client's current room, that
 * room's properties, and the ready list kept by qn_WaitingRoom. Nothing read from them is cached
 * here except the entry objects, so each refresh method reads the state again and can be called in
 * any order. InstancePlayerList rebuilds the entries from scratch, while UpdateAllPlayersStates
 * only changes the ready marks of those that exist. The ready and start buttons hand their work to
 * qn_WaitingRoom; leaving goes through a fade and then straight to the network client.
 */
#include "match/qn_WaitingRoomUI.h"

#include "core/extensions.h"
#include "core/game_data.h"
#include "core/properties_keys.h"
#include "core/room_properties.h"
#include "core/text_format.h"
#include "hud/qn_LobbyHud.h"
#include "match/qn_WaitingPlayerUI.h"
#include "match/qn_WaitingRoom.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_WaitingRoomUI);

namespace {
const char* OnOff(bool on) { return on ? "ON" : "OFF"; }
}  // namespace

qn_WaitingRoomUI* qn_WaitingRoomUI::Instance() { return FindInstance<qn_WaitingRoomUI>(); }
qn_WaitingRoomHud* qn_WaitingRoomUI::Hud() const { return qn_WaitingRoomHud::Instance(); }

// Skips references whose object is gone, so callers may use the returned pointers without a null
// test.
std::vector<qn_WaitingPlayerUI*> qn_WaitingRoomUI::Entries() const {
  std::vector<qn_WaitingPlayerUI*> out;
  for (const auto& e : entries_)
    if (qn_WaitingPlayerUI* p = e.get()) out.push_back(p);
  return out;
}

// The texts and the list are filled before the screen is shown, so it does not appear with the
// values of an earlier room.
void qn_WaitingRoomUI::Show() {
  UpdateRoomInfoUI();
  InstancePlayerList();
  if (qn_WaitingRoomHud* hud = Hud()) hud->SetShown("WaitingRoom", true);
}

void qn_WaitingRoomUI::Hide() {
  if (qn_WaitingRoomHud* hud = Hud()) {
    hud->SetShown("WaitingRoom", false);
    hud->SetShown("LeaveConfirmation", false);
    hud->SetShown("LoadingMap", false);
  }
}

void qn_WaitingRoomUI::ShowLoadingMap() {
  if (qn_WaitingRoomHud* hud = Hud()) hud->SetShown("LoadingMap", true);
}

// An entry is a snapshot: name, colour, master and kick marks are set once here and change only
// when the list is rebuilt. The ready mark is looked up by actor number, so it survives a rebuild.
// The kick button needs three things together: this member is the master, the entry is somebody
// else's, and the configuration allows kicking.
void qn_WaitingRoomUI::AddEntry(const NetPlayer& member) {
  NetworkClient& c = NetworkClient::Current();
  qn_WaitingRoom* room = qn_WaitingRoom::Instance();
  GameObject& go = GameObject::Create("WaitingPlayer", &transform());
  qn_WaitingPlayerUI& e = go.AddComponent<qn_WaitingPlayerUI>();
  e.actorNumber = member.actorNumber;
  e.NameText = Text::SafePeerLine(member.nickName, Text::kMaxPeerName);
  e.TeamColor = qn_Extensions::GetTeamColor(qn_Extensions::GetPlayerTeam(&member));
  e.MasterShown = member.isMasterClient;
  e.ReadyShown = room && std::find(room->readyPlayers.begin(), room->readyPlayers.end(), member.actorNumber) !=
                             room->readyPlayers.end();
  e.KickShown = c.isMasterClient() && !member.isLocal && qn_GameData::Instance().MasterCanKickPlayers;
  entries_.emplace_back(&e);
}

// The old entries are destroyed before the room test, so a call outside a room leaves an empty
// list.
void qn_WaitingRoomUI::InstancePlayerList() {
  for (auto& e : entries_)
    if (qn_WaitingPlayerUI* p = e.get()) Destroy(&p->gameObject());
  entries_.clear();
  NetworkClient& c = NetworkClient::Current();
  if (!c.inRoom()) return;
  qn_WaitingRoom* room = qn_WaitingRoom::Instance();
  const bool oneTeam = room ? room->isOneTeamModeUpdate() : false;
  if (!oneTeam) {
    // One pass per team gives the order Team1, then Team2, and keeps the client's order within a
    // team. With A in Team2, B in Team1 and C in neither, the list is B, A; C gets no entry but
    // still counts in UpdatePlayerCount, which uses the whole player list.
    for (Team team : {Team::Team1, Team::Team2})
      for (const NetPlayer* p : c.playerList())
        if (qn_Extensions::GetPlayerTeam(p) == team) AddEntry(*p);
  } else {
    for (const NetPlayer* p : c.playerList()) {
      AddEntry(*p);
      // Only the master writes the team, so members do not all send the same change, and only for
      // players not yet on Team::All, so a rebuild does not write it again.
      if (c.isMasterClient() && qn_Extensions::GetPlayerTeam(p) != Team::All) qn_Extensions::SetPlayerTeam(p, Team::All);
    }
  }
  UpdatePlayerCount();
}

void qn_WaitingRoomUI::UpdateAllPlayersStates() {
  qn_WaitingRoom* room = qn_WaitingRoom::Instance();
  if (!room) return;
  for (qn_WaitingPlayerUI* e : Entries())
    e->ReadyShown = std::find(room->readyPlayers.begin(), room->readyPlayers.end(), e->actorNumber) != room->readyPlayers.end();
}

void qn_WaitingRoomUI::UpdatePlayerCount() {
  NetworkClient& c = NetworkClient::Current();
  qn_WaitingRoomHud* hud = Hud();
  if (!c.inRoom() || !hud) return;
  const NetRoom& r = *c.room();
  const int count = static_cast<int>(c.playerList().size());
  qn_WaitingRoom* room = qn_WaitingRoom::Instance();
  const GameModesEnabled* mode = room ? qn_Extensions::GetModeInfo(room->GetGameModeUpdated()) : nullptr;
  // A missing room component or unknown mode counts as needing one player. Below two there is
  // nothing to wait for: the plain count is shown and the start button's interactable state is
  // left alone.
  const int required = mode ? mode->RequiredPlayersToStart : 1;
  if (required < 2) {
    hud->SetText("PlayerCountText", Text::Format("{0} PLAYERS ({1} MAX)", count, r.maxPlayers));
    return;
  }
  hud->SetInteractable("StartButton", count >= required);
  // The placeholders are numbered, not in reading order: 3 present, a maximum of 8 and 4 required
  // give "3 OF 4 PLAYERS (8 MAX)".
  hud->SetText("PlayerCountText", Text::Format("{0} OF {2} PLAYERS ({1} MAX)", count, r.maxPlayers, required));
}

void qn_WaitingRoomUI::UpdateRoomInfoUI() {
  NetworkClient& c = NetworkClient::Current();
  qn_WaitingRoomHud* hud = Hud();
  if (!c.inRoom() || !hud) return;
  const NetRoom& r = *c.room();
  RoomProperties values(r);
  const qn_GameData& gd = qn_GameData::Instance();
  hud->SetText("RoomNameText", Text::ToUpper(Text::SafePeerLine(r.name, Text::kMaxPeerName)));
  // When no configured scene matches the room's, the preview and map name keep their previous
  // texts.
  for (const SceneInfo& s : gd.AllScenes)
    if (s.RealSceneName == values.sceneName) {
      hud->SetText("MapPreview", s.Preview);
      hud->SetText("MapNameText", Text::ToUpper(s.ShowName));
    }
  hud->SetText("GameModeText", Text::ToUpper(qn_Extensions::GetName(values.gameMode)));
  // The time is held in seconds and shown in whole minutes: 600 becomes "10:00".
  hud->SetText("TimeText", std::to_string(values.time / 60) + ":00");
  hud->SetText("BotsText", Text::Format("BOTS: {0}", OnOff(values.withBots)));
  hud->SetText("FriendlyFireText", Text::Format("FRIENDLY FIRE: {0}", OnOff(values.friendlyFire)));
  UpdatePlayerCount();
  const bool master = c.isMasterClient();
  hud->SetShown("StartButton", master);
  hud->SetShown("ReadyButton", !master);
  qn_WaitingRoom* room = qn_WaitingRoom::Instance();
  hud->SetText("ReadyButtonText", room && room->isLocalReady ? "CANCEL" : "READY");
  const GameModesEnabled* mode = qn_Extensions::GetModeInfo(values.gameMode);
  hud->SetText("GoalText", Text::Format("{0} {1}", values.goal, Text::ToUpper(mode ? mode->GoalName : std::string())));
}

void qn_WaitingRoomUI::SetLocalReady() {
  qn_WaitingRoom* room = qn_WaitingRoom::Instance();
  if (!room) return;
  // The flip must come before the label is set, because the label is read from the new
  // isLocalReady.
  room->SetLocalPlayerReady();
  if (qn_WaitingRoomHud* hud = Hud()) hud->SetText("ReadyButtonText", room->isLocalReady ? "CANCEL" : "READY");
}

void qn_WaitingRoomUI::MasterStartTheGame() {
  if (qn_WaitingRoom* room = qn_WaitingRoom::Instance()) room->StartGame();
}

// Takes two calls: the first, unconfirmed, only opens the confirmation; the confirmed one starts
// the fade that ends in leaving.
void qn_WaitingRoomUI::LeaveRoom(bool comfirmed) {
  qn_WaitingRoomHud* hud = Hud();
  if (!comfirmed) {
    if (hud) hud->SetShown("LeaveConfirmation", true);
    return;
  }
  StartCoroutine("Leave", FadeAndLeave());
}

Routine qn_WaitingRoomUI::FadeAndLeave() {
  qn_LobbyHud* lobby = qn_LobbyHud::Instance();
  // The fade lasts half a second, so at t = 0.25 the alpha is 0.5. Without a lobby screen the loop
  // is skipped and the room is left at once.
  for (float t = 0.f; lobby && t < 0.5f; t += Time::deltaTime()) {
    lobby->fadeAlpha = t / 0.5f;
    co_await NextFrame{};
  }
  // The loop ends with the last drawn alpha still below 1, so full cover is set here before
  // leaving.
  if (lobby) lobby->fadeAlpha = 1.f;
  NetworkClient::Current().LeaveRoom();
}

}  // namespace Kelt

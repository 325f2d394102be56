/*
 * Answers questions about the room, its members and their objects for the components that derive
 * from it. Client fetches the current device's client afresh for each question, and a missing
 * device, connection or room leads to a fallback value, not an error. The game mode is cached in
 * the component, while team texts are read from the member's properties every time.
 */
#include "core/network_helper.h"

#include "core/extensions.h"
#include "core/properties_keys.h"
#include "core/team_wire.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"

namespace Kelt {

NetworkClient* qn_NetworkHelper::Client() {
  Device* d = Device::CurrentOrNull();
  return d ? &NetworkClient::Of(*d) : nullptr;
}

namespace {
// None for no room, a missing property or a text that names no GameMode, so callers can keep the
// value they have.
std::optional<GameMode> RoomMode(NetworkClient* c) {
  if (!c || !c->isConnected() || !c->inRoom() || !c->room()) return std::nullopt;
  auto s = qn_Extensions::ReadString(c->room()->properties, PropertiesKeys::GameModeKey, "the room");
  if (!s) return std::nullopt;
  return EnumFromName<GameMode>(*s);
}
}  // namespace

GameMode qn_NetworkHelper::GetGameMode() {
  NetworkClient* c = Client();
  // Tested before the cache, so outside a room the answer is FFA even after another mode was
  // cached.
  if (!c || !c->isConnected() || !c->inRoom()) return GameMode::FFA;
  if (GameModeDownloaded) return mGameMode;
  // An unreadable mode leaves GameModeDownloaded false, so this call answers mGameMode and the
  // next one tries again.
  if (auto m = RoomMode(c)) {
    mGameMode = *m;
    GameModeDownloaded = true;
  }
  return mGameMode;
}

GameMode qn_NetworkHelper::GetGameModeUpdated() const {
  NetworkClient* c = Client();
  if (!c || !c->isConnected() || !c->inRoom()) return GameMode::FFA;
  if (auto m = RoomMode(c)) return *m;
  return mGameMode;
}

std::optional<std::string> qn_NetworkHelper::myTeam() const {
  NetworkClient* c = Client();
  return GetTeam(c ? c->localPlayer() : nullptr);
}

std::optional<std::string> qn_NetworkHelper::GetTeam(const NetPlayer* member) const {
  NetworkClient* c = Client();
  if (!member || !c || !c->isConnected()) return std::nullopt;
  return qn_Extensions::ReadString(member->properties, PropertiesKeys::TeamKey, "a member");
}

Team qn_NetworkHelper::GetTeamEnum(const NetPlayer* member) const {
  auto text = GetTeam(member);
  auto t = text ? TeamWire::FromPropertyName(*text) : std::nullopt;
  // An empty optional equals neither team, so an unreadable text ends as All, just like a missing
  // one.
  return t == Team::Team1 || t == Team::Team2 ? *t : Team::All;
}

const std::vector<const NetPlayer*>& qn_NetworkHelper::GetPlayersInTeam(std::string_view team) {
  PlayerList.clear();
  NetworkClient* c = Client();
  if (!c || !c->inRoom()) return PlayerList;
  for (const NetPlayer* p : c->playerList()) {
    auto t = GetTeam(p);
    // Texts must match exactly. A member without a team text matches nothing, not even an empty
    // team.
    if (t && *t == team) PlayerList.push_back(p);
  }
  return PlayerList;
}

std::string qn_NetworkHelper::LocalName() const {
  NetworkClient* c = Client();
  if (!c || !c->isConnected()) return "None";
  return c->nickName();
}

bool qn_NetworkHelper::isRoomReady() const {
  NetworkClient* c = Client();
  return c && c->isConnected() && c->inRoom();
}

bool qn_NetworkHelper::isConnected() const {
  NetworkClient* c = Client();
  return c && c->isConnected();
}

NetworkView* qn_NetworkHelper::networkView() const { return GetNetworkView(&gameObject()); }

bool qn_NetworkHelper::isMine() const {
  NetworkView* v = networkView();
  return v && v->isMine();
}

NetworkView* qn_NetworkHelper::FindPlayerView(int view) const {
  NetworkClient* c = Client();
  return c ? c->FindView(view) : nullptr;
}

GameObject* qn_NetworkHelper::FindPlayerRoot(int view) const {
  NetworkView* v = FindPlayerView(view);
  return v ? &v->transform().root().gameObject() : nullptr;
}

NetworkView* qn_NetworkHelper::GetNetworkView(GameObject* object) const {
  if (!object) return nullptr;
  // A view on the object itself wins over one among its children.
  if (auto* v = object->GetComponent<NetworkView>()) return v;
  return object->GetComponentInChildren<NetworkView>(true);
}

GameObject* qn_NetworkHelper::FindNetworkPlayer(const NetPlayer* member) const {
  if (!member) return nullptr;
  // Finds the character only while its object is named after the member's nickname.
  return GameObject::Find(member->nickName);
}

}  // namespace Kelt

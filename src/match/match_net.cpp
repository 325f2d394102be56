/*
 * Wraps the current network client in free functions that read the room, its members and their
 * property tables. Nothing is cached here: each call asks the client again, so an answer can
 * differ from one frame to the next. With no room, counts are zero and lookups come back empty.
 * The typed room reads share RoomValue, and the team reads share PlayerTeam.
 */
#include "match/match_net.h"

#include "core/game_data.h"
#include "core/properties_keys.h"
#include "core/team_wire.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"

namespace Kelt::MatchNet {

NetworkClient& Client() { return NetworkClient::Current(); }
bool InRoom() { return Client().inRoom(); }
bool IsMaster() { return Client().inRoom() && Client().isMasterClient(); }

bool IsMasterActor(int actorNumber) {
  const NetPlayer* m = Client().masterClient();
  // Actor number 0 is refused before the comparison, so an unset number never passes for the
  // master.
  return m && actorNumber != 0 && m->actorNumber == actorNumber;
}

const NetPlayer* Member(int actorNumber) { return Client().inRoom() ? Client().FindPlayer(actorNumber) : nullptr; }

bool IsMemberName(std::string_view nickName) {
  if (!InRoom()) return false;
  for (const NetPlayer* p : Client().playerList())
    if (p->nickName == nickName) return true;
  return false;
}

int MemberCount() { return InRoom() ? static_cast<int>(Client().playerList().size()) : 0; }
double ServerTime() { return Client().time(); }

// Null stands for both no room and a key that is not set. The readers below copy the value out
// instead of keeping this pointer into the table.
static const NetValue* RoomValue(std::string_view key) {
  const NetRoom* r = Client().room();
  return r ? r->properties.Find(key) : nullptr;
}

std::optional<int> RoomInt(std::string_view key) {
  const NetValue* v = RoomValue(key);
  if (!v) return std::nullopt;
  // The stored type must match: a number held as a float or a string gives nullopt, the same as a
  // missing key.
  if (auto* i = v->TryGet<int32_t>()) return *i;
  return std::nullopt;
}
std::optional<double> RoomTime(std::string_view key) {
  const NetValue* v = RoomValue(key);
  if (!v) return std::nullopt;
  if (auto* f = v->TryGet<float>()) return static_cast<double>(*f);
  if (auto* d = v->TryGet<double>()) return *d;
  return std::nullopt;
}
std::optional<std::string> RoomString(std::string_view key) {
  const NetValue* v = RoomValue(key);
  if (!v) return std::nullopt;
  if (auto* s = v->TryGet<std::string>()) return *s;
  return std::nullopt;
}
std::optional<bool> RoomBool(std::string_view key) {
  const NetValue* v = RoomValue(key);
  if (!v) return std::nullopt;
  if (auto* b = v->TryGet<bool>()) return *b;
  return std::nullopt;
}

std::optional<GameMode> RoomGameMode() {
  auto s = RoomString(PropertiesKeys::GameModeKey);
  if (!s) return std::nullopt;
  return EnumFromName<GameMode>(*s);
}

Team PlayerTeam(const NetPlayer& p) {
  return TeamWire::FromProperty(p.properties.Find(PropertiesKeys::TeamKey)).value_or(Team::None);
}

Team LocalTeam() {
  const NetPlayer* p = Client().localPlayer();
  return p ? PlayerTeam(*p) : Team::None;
}

int PlayerInt(const NetPlayer& p, std::string_view key) { return p.properties.Or<int32_t>(key, 0); }

int CountInTeam(Team t) {
  if (!InRoom()) return 0;
  int n = 0;
  // The comparison adds 1 for a match and 0 otherwise. Members without a readable team count under
  // Team::None.
  for (const NetPlayer* p : Client().playerList()) n += PlayerTeam(*p) == t;
  return n;
}

std::optional<int> TeamScoreValue(const NetValue* v) {
  if (!v) return std::nullopt;
  const int32_t* i = v->TryGet<int32_t>();
  if (!i || *i < 0) return std::nullopt;
  return *i;
}

Vector4 TeamColor(Team t) {
  const qn_GameData& gd = qn_GameData::Instance();
  if (t == Team::Team1) return gd.Team1Color;
  if (t == Team::Team2) return gd.Team2Color;
  return Vector4(1.f);
}

std::string TeamName(Team t) {
  const qn_GameData& gd = qn_GameData::Instance();
  if (t == Team::Team1) return gd.Team1Name;
  if (t == Team::Team2) return gd.Team2Name;
  return "Solo";
}

bool LoadLobby(std::string_view scene) {
  SceneManager& scenes = Device::Current().scenes();
  // False here means that this call started no load, although the device is still about to change
  // scene because of the earlier request.
  if (scenes.hasPendingLoad()) {
    Debug::Log("Leaving the match: a scene is already on its way; \"" + std::string(scene) + "\" is not loaded too.");
    return false;
  }
  return scenes.LoadScene(scene);
}

}  // namespace Kelt::MatchNet

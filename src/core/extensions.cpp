/*
 * Reads and writes the player and room property tables in typed form, and adds lookups for team
 * names, colours and game modes. Reads go through one template that turns a missing or wrongly
 * typed entry into an empty optional, to which the callers give a default. Writes build a small
 * table with just the changed key and hand it to the network client. Player counters are summed
 * here and sent as totals, while team scores are sent as increments for the service to add.
 */
#include "core/extensions.h"

#include "core/properties_keys.h"
#include "core/room_properties.h"
#include "core/team_wire.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/routine.h"

namespace Kelt {
namespace {

// Null when there is no current device; the callers then do nothing or return an empty result.
NetworkClient* Client() {
  Device* d = Device::CurrentOrNull();
  return d ? &NetworkClient::Of(*d) : nullptr;
}

// T must be the exact stored type, because nothing is converted: a "Team" entry holding the
// integer 1 is not read as a string but logged and treated as missing. An absent or null entry is
// normal and is not logged.
template <class T>
std::optional<T> Read(const NetTable& t, std::string_view key, std::string_view where, const char* expected) {
  const NetValue* v = t.Find(key);
  if (!v || v->isNull()) return std::nullopt;
  if (const T* p = v->TryGet<T>()) return *p;
  Debug::LogWarning(Text::Format("Properties: \"{0}\" of {1} holds {2}, not {3}; read as missing.", key, where,
                                 ToString(v->type()), expected));
  return std::nullopt;
}

std::string Where(const NetPlayer* m) { return Text::Format("player {0}", m->actorNumber); }

int ReadCounter(const NetPlayer* member, std::string_view key) {
  if (!member) return 0;
  return qn_Extensions::ReadInt(member->properties, key, Where(member)).value_or(0);
}

void AddCounter(const NetPlayer* member, std::string_view key, int add) {
  NetworkClient* c = Client();
  if (!member || !c) return;
  // The local copy of the table changes at once with a plain write, so a
  // second increment in the same call chain reads the first one's sum.
  int sum = ReadCounter(member, key) + add;
  // Sends the total, not the step: with 3 kills, two PostKill calls of 1 write 4 and then 5. The
  // cast pins the stored type to the int32_t that ReadInt asks for.
  NetTable changes;
  changes.Set(key, NetValue(static_cast<int32_t>(sum)));
  c->SetPlayerProperties(member->actorNumber, changes);
}

// The action is taken by value so that the coroutine frame owns it; a reference would dangle once
// InvokeAfter has returned. Whatever the action captures must still be valid when the wait ends.
Routine AfterSeconds(float time, std::function<void()> action) {
  co_await WaitForSeconds{time};
  // Calling an empty std::function would throw, so an empty action is skipped.
  if (action) action();
}

}  // namespace

std::optional<int> qn_Extensions::ReadInt(const NetTable& t, std::string_view key, std::string_view where) {
  return Read<int32_t>(t, key, where, "an int");
}
std::optional<bool> qn_Extensions::ReadBool(const NetTable& t, std::string_view key, std::string_view where) {
  return Read<bool>(t, key, where, "a bool");
}
std::optional<float> qn_Extensions::ReadFloat(const NetTable& t, std::string_view key, std::string_view where) {
  return Read<float>(t, key, where, "a float");
}
std::optional<std::string> qn_Extensions::ReadString(const NetTable& t, std::string_view key, std::string_view where) {
  return Read<std::string>(t, key, where, "a string");
}

Team qn_Extensions::GetPlayerTeam(const NetPlayer* member) {
  if (!member) return Team::None;
  auto t = ReadString(member->properties, PropertiesKeys::TeamKey, Where(member));
  // Two steps can fail, the read and the parsing of the name, and both end in Team::None.
  return t ? TeamWire::FromPropertyName(*t).value_or(Team::None) : Team::None;
}

void qn_Extensions::SetPlayerTeam(const NetPlayer* member, Team team) {
  NetworkClient* c = Client();
  if (!member || !c) return;
  NetTable changes;
  changes.Set(PropertiesKeys::TeamKey, TeamWire::ToProperty(team));
  c->SetPlayerProperties(member->actorNumber, changes);
}

int qn_Extensions::GetKills(const NetPlayer* member) { return ReadCounter(member, PropertiesKeys::KillsKey); }
int qn_Extensions::GetDeaths(const NetPlayer* member) { return ReadCounter(member, PropertiesKeys::DeathsKey); }
int qn_Extensions::GetPlayerScore(const NetPlayer* member) { return ReadCounter(member, PropertiesKeys::ScoreKey); }
void qn_Extensions::PostKill(const NetPlayer* member, int kills) { AddCounter(member, PropertiesKeys::KillsKey, kills); }
void qn_Extensions::PostDeaths(const NetPlayer* member, int deaths) {
  AddCounter(member, PropertiesKeys::DeathsKey, deaths);
}
void qn_Extensions::PostScore(const NetPlayer* member, int ScoreToAdd) {
  AddCounter(member, PropertiesKeys::ScoreKey, ScoreToAdd);
}

int qn_Extensions::GetRoomScore(const NetRoom* room, Team team) {
  if (!room) return 0;
  std::string_view key;
  if (team == Team::Team1) key = PropertiesKeys::Team1Score;
  else if (team == Team::Team2) key = PropertiesKeys::Team2Score;
  else return 0;
  return ReadInt(room->properties, key, "the room").value_or(0);
}

void qn_Extensions::SetTeamScore(const NetRoom* room, Team team, int scoreToAdd) {
  // Only the two teams have a score; anything else must not touch team 2's.
  NetworkClient* c = Client();
  if (!room || !c || (team != Team::Team1 && team != Team::Team2)) return;
  // The service adds to the score in arrival order: a point never
  // overwrites another member's, however many score at once.
  std::string_view key = team == Team::Team1 ? PropertiesKeys::Team1Score : PropertiesKeys::Team2Score;
  NetTable add;
  // Holds only the points to add. With a score of 5 and one new point it carries 1; sending 6
  // would make the score 11.
  add.Set(key, NetValue(static_cast<int32_t>(scoreToAdd)));
  c->AddRoomProperties(add);
}

std::string qn_Extensions::GetTeamName(Team team) {
  const qn_GameData& d = qn_GameData::Instance();
  if (team == Team::Team1) return d.Team1Name;
  if (team == Team::Team2) return d.Team2Name;
  return "Solo";
}

Vector4 qn_Extensions::GetTeamColor(Team team, float alpha) {
  const qn_GameData& d = qn_GameData::Instance();
  Vector4 c{1.f, 1.f, 1.f, 1.f};
  if (team == Team::Team1) c = d.Team1Color;
  else if (team == Team::Team2) c = d.Team2Color;
  // Zero means keep the colour's own alpha, so this parameter cannot ask for full transparency.
  if (alpha > 0.f) c.w = alpha;
  return c;
}

Team qn_Extensions::OppsositeTeam(Team team) {
  if (team == Team::Team1) return Team::Team2;
  if (team == Team::Team2) return Team::Team1;
  return Team::All;
}

bool qn_Extensions::isTeamMate(const NetPlayer* member) {
  NetworkClient* c = Client();
  if (!member || !c) return false;
  // Plain equality: the local member matches itself, and two members that both read as None match
  // as well.
  return GetPlayerTeam(member) == GetPlayerTeam(c->localPlayer());
}

std::vector<const NetPlayer*> qn_Extensions::GetPlayersInTeam(const std::vector<const NetPlayer*>&, Team team) {
  std::vector<const NetPlayer*> out;
  NetworkClient* c = Client();
  if (!c || !c->inRoom()) return out;
  // The result holds the client's own member pointers, not copies. Asking for Team::None collects
  // the members without a readable team.
  for (const NetPlayer* p : c->playerList())
    if (GetPlayerTeam(p) == team) out.push_back(p);
  return out;
}

std::string qn_Extensions::NickNameAndRole(const NetPlayer* member) {
  if (!member) return {};
  auto role = ReadString(member->properties, PropertiesKeys::UserRole, Where(member));
  // An empty tag counts as none: no "<b></b> Bob".
  if (role && !role->empty()) return Text::Format("<b>{1}</b> {0}", member->nickName, *role);
  return member->nickName;
}

const GameModesEnabled* qn_Extensions::GetModeInfo(GameMode mode) { return qn_GameData::Instance().GetModeInfo(mode); }

std::string qn_Extensions::GetName(GameMode mode) {
  if (const GameModesEnabled* m = GetModeInfo(mode)) return m->ModeName;
  return Text::Format("Not define: {0}", mode);
}

std::optional<GameMode> qn_Extensions::GetGameMode(const RoomInfo& listing) {
  auto s = ReadString(listing.customProperties, PropertiesKeys::GameModeKey, "a listed room");
  if (!s) return std::nullopt;
  // Matched by exact member name, as in "TDM". A listing without the key returned above without
  // this warning.
  auto m = EnumFromName<GameMode>(*s);
  if (!m) Debug::LogWarning(Text::Format("Properties: room \"{0}\" has game mode \"{1}\", which names no mode.", listing.name, *s));
  return m;
}

RoomProperties qn_Extensions::GetRoomInfo(const NetRoom& room) { return RoomProperties(room); }

void qn_Extensions::SavePlayerClass(PlayerClass playerClass) {
  PlayerPrefs::SetInt(PropertiesKeys::PlayerClassKey(), ToInt(playerClass));
}

PlayerClass qn_Extensions::GetSavePlayerClass(PlayerClass defaultClass) {
  std::string key = PropertiesKeys::PlayerClassKey();
  if (!PlayerPrefs::HasKey(key)) return defaultClass;
  int v = PlayerPrefs::GetInt(key, ToInt(defaultClass));
  // A stored 0 is Assault and falls outside the range, yet ends up as Assault all the same; 2
  // gives Support and 7 gives Assault. The caller's default applies only when nothing was stored.
  if (v < 1 || v > 3) return PlayerClass::Assault;
  return static_cast<PlayerClass>(v);
}

void qn_Extensions::InvokeAfter(Component& component, float time, std::function<void()> action) {
  component.StartCoroutine(AfterSeconds(time, std::move(action)));
}

}  // namespace Kelt

/*
 * Fills a settings record from a room's property table, whether that comes from a NetRoom, a
 * RoomInfo listing or a bare table. The constructors take the name and player limit from outside
 * the table and leave the rest to Read. Read goes on past a bad key, so that field keeps its
 * default while the others are still filled, and it logs once at the end if anything failed.
 */
#include "core/room_properties.h"

#include "core/extensions.h"
#include "core/properties_keys.h"
#include "core/text_format.h"
#include "platform/engine/log.h"

namespace Kelt {

RoomProperties::RoomProperties(const NetRoom& r) : room(r.name), maxPlayers(r.maxPlayers) { Read(r.properties); }

RoomProperties::RoomProperties(const RoomInfo& listing) : room(listing.name), maxPlayers(listing.maxPlayers) {
  Read(listing.customProperties);
}

RoomProperties::RoomProperties(const NetTable& properties, std::string roomName, int maxPlayersIn)
    : room(std::move(roomName)), maxPlayers(maxPlayersIn) {
  Read(properties);
}

void RoomProperties::Read(const NetTable& t) {
  // Keeps the first fault only; later calls return early. A null v means the key is absent,
  // otherwise the message names the type that was found.
  auto fail = [&](std::string_view key, const NetValue* v, std::string_view expected) {
    if (!error_.empty()) return;
    error_ = v ? Text::Format("\"{0}\" holds {1}, not {2}", key, ToString(v->type()), expected)
               : Text::Format("\"{0}\" is missing", key);
  };
  auto str = [&](std::string_view key, std::string& out) {
    if (const auto* s = t.TryGet<std::string>(key)) out = *s;
    else fail(key, t.Find(key), "a string");
  };
  auto integer = [&](std::string_view key, int& out) {
    if (const auto* i = t.TryGet<int32_t>(key)) out = *i;
    else fail(key, t.Find(key), "an int");
  };
  auto boolean = [&](std::string_view key, bool& out) {
    if (const auto* b = t.TryGet<bool>(key)) out = *b;
    else fail(key, t.Find(key), "a bool");
  };
  str(PropertiesKeys::CustomSceneName, mapName);
  str(PropertiesKeys::SceneNameKey, sceneName);
  str(PropertiesKeys::RoomPassword, password);
  std::string mode;
  str(PropertiesKeys::GameModeKey, mode);
  // A missing "rGm" has just set error_ and left mode empty, so the lookup is skipped and gameMode
  // stays TDM. A mode that was read is still parsed after an earlier fault, but it cannot replace
  // that fault's message.
  if (!mode.empty() || error_.empty()) {
    if (auto m = EnumFromName<GameMode>(mode)) gameMode = *m;
    else if (error_.empty()) error_ = Text::Format("\"rGm\" = \"{0}\" names no game mode", mode);
  }
  integer(PropertiesKeys::RoomGoal, goal);
  integer(PropertiesKeys::TimeRoomKey, time);
  integer(PropertiesKeys::MaxPing, maxPing);
  boolean(PropertiesKeys::RoomFriendlyFire, friendlyFire);
  boolean(PropertiesKeys::WithBotsKey, withBots);
  boolean(PropertiesKeys::TeamSelectionKey, autoTeamSelection);
  if (!error_.empty())
    Debug::LogWarning(Text::Format("RoomProperties: room \"{0}\" is unreadable: {1}.", room, error_));
}

}  // namespace Kelt

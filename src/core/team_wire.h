#pragma once
// How a team travels between members, decided here only. The "Team" player
// property carries the member name ("Team1", "None"), as every writer of it
// (spawn, team choice, room reset, waiting room) and the lobby expect.
// Everywhere else a team is its integer value, like every other
// enumeration: event payloads (the kill feed's "team"), instantiation data
// (the character's team), remote-call arguments.

#include "core/enums.h"
#include "platform/net/network_value.h"

#include <optional>
#include <string_view>

namespace Kelt::TeamWire {

// The "Team" property.
NetValue ToProperty(Team team);
// A member name; none for a missing value, another type or an unknown name.
std::optional<Team> FromProperty(const NetValue* value);
std::optional<Team> FromPropertyName(std::string_view name);

// Payloads, instantiation data and call arguments.
NetValue ToValue(Team team);
// The integer value of a team; a member name is read too (peers that sent
// names). None for anything else.
std::optional<Team> FromValue(const NetValue* value);

}  // namespace Kelt::TeamWire

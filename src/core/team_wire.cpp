/*
 * Converts a Team to and from network values: ToProperty writes its name and ToValue its number,
 * while the readers give nullopt for a null value or an unexpected type.
 */
#include "core/team_wire.h"

#include <string>

namespace Kelt::TeamWire {

NetValue ToProperty(Team team) { return NetValue(std::string(EnumName(team))); }

std::optional<Team> FromPropertyName(std::string_view name) { return EnumFromName<Team>(name); }

std::optional<Team> FromProperty(const NetValue* value) {
  const std::string* s = value ? value->TryGet<std::string>() : nullptr;
  if (!s) return std::nullopt;
  return FromPropertyName(*s);
}

NetValue ToValue(Team team) { return NetValue(ToInt(team)); }

std::optional<Team> FromValue(const NetValue* value) {
  if (!value) return std::nullopt;
  if (const int32_t* i = value->TryGet<int32_t>()) return EnumFromInt<Team>(*i);
  // Names are accepted besides numbers, so FromValue reads what either writer produces.
  if (const std::string* s = value->TryGet<std::string>()) return FromPropertyName(*s);
  return std::nullopt;
}

}  // namespace Kelt::TeamWire

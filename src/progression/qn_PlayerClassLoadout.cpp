/*
 * Turns a class's four loadout ids into text and back. Reading one group splits it at "&" and
 * demands four whole integers; reading from a joined text first walks the commas to the wanted
 * group, then hands that slice to the single-group reader.
 */
#include "progression/qn_PlayerClassLoadout.h"

#include <array>
#include <charconv>

namespace Kelt {

namespace {

// A whole token as a decimal int (an optional leading minus, nothing else).
bool LoadoutReadInt(std::string_view token, int& out) {
  if (token.empty()) return false;
  const char* end = token.data() + token.size();
  // Text such as "12a" stops before the end, and a number too large for int sets ec, so both are
  // refused.
  auto [p, ec] = std::from_chars(token.data(), end, out);
  return ec == std::errc() && p == end;
}

}  // namespace

std::string qn_PlayerClassLoadout::ToString() const {
  return std::to_string(Primary) + "&" + std::to_string(Secondary) + "&" + std::to_string(Perks) + "&" +
         std::to_string(Letal);
}

bool qn_PlayerClassLoadout::FromString(std::string_view text) {
  // The parts are read into locals, so a failure at any of them leaves the fields untouched.
  std::array<int, 4> ids{};
  size_t at = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t amp = text.find('&', at);
    const bool last = i + 1 == ids.size();
    // The last part must have no "&" after it and the earlier ones must: "1&2&3" fails at the
    // third part, "1&2&3&4&5" at the fourth.
    if (last != (amp == std::string_view::npos)) return false;  // fewer or more than four parts
    const std::string_view token = text.substr(at, last ? std::string_view::npos : amp - at);
    if (!LoadoutReadInt(token, ids[i])) return false;
    // On the last pass amp is npos and this wraps to 0, but the loop ends before it is used.
    at = amp + 1;
  }
  Primary = ids[0];
  Secondary = ids[1];
  Perks = ids[2];
  Letal = ids[3];
  return true;
}

bool qn_PlayerClassLoadout::FromString(std::string_view all, int index) {
  if (index < 0) return false;
  size_t at = 0;
  // Each step moves past one comma. For "0&1&2&3,4&5&6&7" and index 1 the comma is at 7, so the
  // group starts at 8.
  for (int i = 0; i < index; ++i) {
    const size_t comma = all.find(',', at);
    if (comma == std::string_view::npos) return false;
    at = comma + 1;
  }
  const size_t comma = all.find(',', at);
  return FromString(all.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
}

}  // namespace Kelt

#pragma once
// The compact text that brings a member who joins late every point's state
// ("SyncCoverPointGame"): one line per point, in list order, each
// "{status}|{owner}|{team1 actors}|{team2 actors}\n", the status and owner
// as decimal integers and the actor lists joined by "," (empty when none).
// Two points, the first owned by Team2 with actors 3 and 7 of Team1 inside:
//   "3|2|3,7|\n0|0||\n"
//
// Reading is strict, since the text comes from a peer: exactly one line per
// point, each ended by "\n"; a status 0..4; an owner None, Team1 or Team2;
// actor numbers 1..2147483647 written as plain digits, none twice in a line.

#include "modes/qn_CPBaseInfo.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt::CoverPointText {

inline constexpr size_t kMaxBytes = 16 * 1024;

struct PointState {
  CovertPointStatus status = CovertPointStatus::Untaked;
  Team owner = Team::None;
  std::vector<int> team1, team2;
  bool operator==(const PointState&) const = default;
};

std::string Write(const std::vector<qn_CPBaseInfo>& points);
// The points' states, or none with the reason in `error`.
std::optional<std::vector<PointState>> Parse(std::string_view text, size_t pointCount, std::string* error);

}  // namespace Kelt::CoverPointText

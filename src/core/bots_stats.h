#pragma once
// One bot's statistics, and the compact text the master sends to every
// member ("SyncAllBotsStats"): one "Name,Kills,Deaths,Score,Team,ViewID|"
// record per bot, integers in invariant decimal, the team as its integer.

#include "core/enums.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

struct BotsStats {
  std::string Name;  // unique in the match; never holds ',' or '|'
  int Kills = 0;
  int Deaths = 0;
  int Score = 0;
  Kelt::Team Team = Kelt::Team::None;
  int ViewID = 0;  // the network view id of the bot's current body
};

namespace BotsStatsText {
// Longest bot name a snapshot may carry.
inline constexpr size_t kMaxNameBytes = 64;
std::string Compile(const std::vector<BotsStats>& stats);
// Parses a snapshot strictly: a record with another field count, a number
// that is not a whole int, a team outside the enumeration or an empty or
// over-long name is dropped (its text goes to `dropped`, for the log).
std::vector<BotsStats> Parse(std::string_view text, std::vector<std::string>* dropped = nullptr);
}  // namespace BotsStatsText

}  // namespace Kelt

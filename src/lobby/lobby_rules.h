#pragma once
// The lobby's pure rules: service regions and the region choice, generated
// names, the join checks (ping limit, room values), the texts of the
// room-creation selectors and the lobby chat's command line.

#include "core/enums.h"
#include "core/game_data.h"
#include "core/room_properties.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

// The service regions, spelled as the service spells them; a region is
// stored and sent as its member name.
enum class SeverRegionCode : int32_t {
  eu = 0, us = 1, asia = 2, jp = 3, none = 4, au = 5, usw = 6, sa = 7, cae = 8, kr = 9, in = 10, ru = 11, rue = 12, za = 13
};

template <>
struct EnumInfo<SeverRegionCode> {
  struct Member {
    SeverRegionCode value;
    std::string_view name;
  };
  static constexpr Member members[] = {
      {SeverRegionCode::eu, "eu"},   {SeverRegionCode::us, "us"},   {SeverRegionCode::asia, "asia"},
      {SeverRegionCode::jp, "jp"},   {SeverRegionCode::none, "none"}, {SeverRegionCode::au, "au"},
      {SeverRegionCode::usw, "usw"}, {SeverRegionCode::sa, "sa"},   {SeverRegionCode::cae, "cae"},
      {SeverRegionCode::kr, "kr"},   {SeverRegionCode::in, "in"},   {SeverRegionCode::ru, "ru"},
      {SeverRegionCode::rue, "rue"}, {SeverRegionCode::za, "za"}};
};
inline void to_json(Json& j, SeverRegionCode e) { detail::EnumToJson(j, e); }
inline void from_json(const Json& j, SeverRegionCode& e) { detail::EnumFromJson(j, e, "SeverRegionCode"); }

namespace LobbyRules {

// The region choice lists every region but `none`: choice 4 and above stand
// for the code one higher. None for a choice outside the list.
std::optional<SeverRegionCode> RegionOfChoice(int choice);
// The choice that shows a stored region name; none for an unknown name or `none`.
std::optional<int> ChoiceOfRegion(std::string_view regionName);
inline constexpr int kRegionChoices = 13;

// "rMp" of 0 or less is no limit; otherwise a ping at or above it may not join
// (the in-match ping kick uses the same rule).
bool PingAllows(int ping, int maxPing);
// The smallest limit among `limits` above `ping` (0, no limit, when none is).
int PingLimitAbove(const std::vector<int>& limits, int ping);

// "Guest {0}" of 1..9998, "QuarnRoom {0}" of 10..998, "[PUBLIC] {0}{1}" of
// the nickname's first two characters and 0..9998.
std::string GuestName(std::string_view pattern, int number);
std::string RoomName(std::string_view pattern, int number);
std::string PublicRoomName(std::string_view nickName, int number);

// The creation selectors' texts.
std::string RoomSizeText(int players);     // "{0} {1}" of the count and "Players"
std::string RoundLengthText(int seconds);  // whole minutes, then " Minutes"
std::string PingLimitText(int maxPing);    // "{0} ms", or "No Limit" at 0 or less
// The goal alone for a goal below 1, else "{0} {1}" of the goal and the name.
std::string GoalFullName(int goal, std::string_view goalName);

// A room's values before its map loads: the scene must be one of the game
// data's map scenes, the mode one it knows, and the numbers in range. The
// problem, or none.
std::optional<std::string> CheckRoomValues(const RoomProperties& room, const qn_GameData& data);
inline constexpr int kMaxRoundSeconds = 24 * 3600;
inline constexpr int kMaxGoal = 100000;

// The lobby chat's command line: a line that opens with a backslash splits at
// its first blank into the command and the rest.
struct ChatCommand {
  std::string command;   // "\\help", ... ; empty for a plain line
  std::string argument;  // everything after the first blank, blanks kept
};
ChatCommand ParseChatCommand(std::string_view line);
// Splits at every blank and every comma, dropping empty pieces.
std::vector<std::string> SplitNames(std::string_view text);
// "\\msg": the user (up to the first blank or comma) and the rest; none when either is missing.
std::optional<std::pair<std::string, std::string>> SplitPrivateMessage(std::string_view argument);

}  // namespace LobbyRules
}  // namespace Kelt

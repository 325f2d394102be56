/*
 * Works from arguments alone and keeps no state, so each rule can be called at any time and in any
 * order. RegionOfChoice and ChoiceOfRegion are inverses and must change together, as must
 * PingAllows and PingLimitAbove, which share the rule that a ping equal to the limit is too high.
 */
#include "lobby/lobby_rules.h"

#include "core/game_texts.h"
#include "core/text_format.h"

#include <algorithm>
#include <limits>

namespace Kelt::LobbyRules {

std::optional<SeverRegionCode> RegionOfChoice(int choice) {
  if (choice < 0 || choice >= kRegionChoices) return std::nullopt;
  // Steps over `none` at code 4: choice 3 stays 3 (jp), 4 becomes 5 (au) and 12 becomes 13 (za).
  return EnumFromInt<SeverRegionCode>(choice > 3 ? choice + 1 : choice);
}

std::optional<int> ChoiceOfRegion(std::string_view regionName) {
  auto code = EnumFromName<SeverRegionCode>(regionName);
  if (!code || *code == SeverRegionCode::none) return std::nullopt;
  const int position = ToInt(*code);
  // The way back: au, code 5, is choice 4, and za, code 13, is choice 12.
  return position > 4 ? position - 1 : position;
}

bool PingAllows(int ping, int maxPing) { return maxPing <= 0 || ping < maxPing; }

int PingLimitAbove(const std::vector<int>& limits, int ping) {
  // The largest int stands for "nothing found yet". With limits 100 and 200, a ping of 100 gives
  // 200, since 100 would not let it in, and a ping of 250 gives 0.
  int best = std::numeric_limits<int>::max();
  for (int l : limits)
    if (l > ping && l < best) best = l;
  return best == std::numeric_limits<int>::max() ? 0 : best;
}

std::string GuestName(std::string_view pattern, int number) { return Text::Format(pattern, number); }
std::string RoomName(std::string_view pattern, int number) { return Text::Format(pattern, number); }

std::string PublicRoomName(std::string_view nickName, int number) {
  return Text::Format("[PUBLIC] {0}{1}", Text::FirstChars(nickName, 2), number);
}

std::string RoomSizeText(int players) { return Text::Format("{0} {1}", players, qn_GameTexts::Players); }
// The division drops the rest: 150 seconds reads "2 Minutes".
std::string RoundLengthText(int seconds) { return std::to_string(seconds / 60) + " Minutes"; }
std::string PingLimitText(int maxPing) {
  return maxPing <= 0 ? std::string(qn_GameTexts::NoLimit) : Text::Format("{0} ms", maxPing);
}
std::string GoalFullName(int goal, std::string_view goalName) {
  return goal < 1 ? std::string(goalName) : Text::Format("{0} {1}", goal, goalName);
}

std::optional<std::string> CheckRoomValues(const RoomProperties& room, const qn_GameData& data) {
  // The first failed check decides the message; the fields are looked at only once the properties
  // themselves parsed.
  if (!room.ok()) return room.error();
  const bool knownScene = std::any_of(data.AllScenes.begin(), data.AllScenes.end(),
                                      [&](const SceneInfo& s) { return s.RealSceneName == room.sceneName; });
  if (!knownScene) return Text::Format("\"rLn\" = \"{0}\" is none of the game's maps", room.sceneName);
  if (!data.GetModeInfo(room.gameMode)) return Text::Format("\"rGm\" = \"{0}\" is no mode of this game", room.gameMode);
  if (room.time < 1 || room.time > kMaxRoundSeconds) return Text::Format("\"rTr\" = {0} is outside 1..{1}", room.time, kMaxRoundSeconds);
  if (room.goal < 0 || room.goal > kMaxGoal) return Text::Format("\"rG\" = {0} is outside 0..{1}", room.goal, kMaxGoal);
  return std::nullopt;
}

ChatCommand ParseChatCommand(std::string_view line) {
  ChatCommand c;
  if (line.empty() || line[0] != '\\') return c;
  size_t blank = line.find(' ');
  // Without a blank, substr takes the whole line as the command. The backslash stays in it: "\msg
  // Bob hi" gives "\msg" and "Bob hi".
  c.command = std::string(line.substr(0, blank));
  if (blank != std::string_view::npos) c.argument = std::string(line.substr(blank + 1));
  return c;
}

std::vector<std::string> SplitNames(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the last character, so the end of the text closes the final name just as a
  // separator would.
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == ' ' || text[i] == ',') {
      // Two separators in a row leave i equal to start, which drops the empty piece between them.
      if (i > start) out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

std::optional<std::pair<std::string, std::string>> SplitPrivateMessage(std::string_view argument) {
  size_t cut = argument.find_first_of(" ,");
  // Refuses " hi" (no user) and "Bob " (no text). Only the first separator is removed, so "Bob,
  // hi" keeps the blank before "hi".
  if (cut == std::string_view::npos || cut == 0 || cut + 1 >= argument.size()) return std::nullopt;
  return std::make_pair(std::string(argument.substr(0, cut)), std::string(argument.substr(cut + 1)));
}

}  // namespace Kelt::LobbyRules

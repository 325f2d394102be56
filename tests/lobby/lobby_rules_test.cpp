// The lobby's pure rules, as tables: regions, names, ping checks, the
// selectors' texts, room values and the chat's command line.
#include "core/game_data.h"
#include "lobby/lobby_rules.h"

#include <gtest/gtest.h>

namespace {

using namespace Kelt;
using namespace Kelt::LobbyRules;

// The two look-ups must be inverses over choices 0 to 12. Choice 12 maps to "za" and back, while
// -1 and 13 fall outside the list. "none" gets no choice at all, just like the unknown name
// "mars".
TEST(LobbyRules, RegionChoicesSkipNoneBothWays) {
  struct Case {
    int choice;
    std::string_view region;
  } cases[] = {{0, "eu"}, {3, "jp"}, {4, "au"}, {5, "usw"}, {12, "za"}};
  for (const Case& c : cases) {
    // An ASSERT, because the next line dereferences the result and an empty one must end the test
    // here.
    ASSERT_TRUE(RegionOfChoice(c.choice)) << c.choice;
    EXPECT_EQ(EnumName(*RegionOfChoice(c.choice)), c.region) << c.choice;
    EXPECT_EQ(ChoiceOfRegion(c.region), c.choice) << c.region;
  }
  EXPECT_FALSE(RegionOfChoice(-1));
  EXPECT_FALSE(RegionOfChoice(13));
  EXPECT_FALSE(ChoiceOfRegion("none"));
  EXPECT_FALSE(ChoiceOfRegion("mars"));
}

// The comparison is strict: a ping of 99 passes a limit of 100 and a ping of 100 does not. With a
// limit of 0 or -1 even 5000 passes.
TEST(LobbyRules, PingLimitsOfZeroOrLessMeanNone) {
  struct Case {
    int ping, limit;
    bool allowed;
  } cases[] = {{99, 100, true}, {100, 100, false}, {5000, 0, true}, {5000, -1, true}, {0, 1, true}};
  for (const Case& c : cases) EXPECT_EQ(PingAllows(c.ping, c.limit), c.allowed) << c.ping << " vs " << c.limit;
  const std::vector<int> limits{100, 200, 500, 1000};
  EXPECT_EQ(PingLimitAbove(limits, 0), 100);
  EXPECT_EQ(PingLimitAbove(limits, 100), 200);  // a limit equal to the ping would refuse its own creator
  EXPECT_EQ(PingLimitAbove(limits, 1000), 0);    // none above: no limit
}

// A public room's name takes at most the first two characters of the nickname, then the number:
// "Ann" and 7 give "An7", and the shorter "A" gives "A7".
TEST(LobbyRules, NamesAndSelectorTexts) {
  EXPECT_EQ(GuestName("Guest {0}", 42), "Guest 42");
  EXPECT_EQ(RoomName("QuarnRoom {0}", 998), "QuarnRoom 998");
  EXPECT_EQ(PublicRoomName("A", 7), "[PUBLIC] A7");
  EXPECT_EQ(PublicRoomName("Ann", 7), "[PUBLIC] An7");
  // The first letter takes two bytes here, so a cut after two bytes would lose the "l".
  EXPECT_EQ(PublicRoomName("\xC3\x89lise", 7), "[PUBLIC] \xC3\x89l7");  // characters, not bytes
  EXPECT_EQ(RoomSizeText(6), "6 Players");
  // Only whole minutes count: 90 / 60 gives 1 and the other 30 seconds are dropped.
  EXPECT_EQ(RoundLengthText(90), "1 Minutes");
  EXPECT_EQ(PingLimitText(0), "No Limit");
  EXPECT_EQ(PingLimitText(200), "200 ms");
  // A goal of 0 leaves the number out of the text.
  EXPECT_EQ(GoalFullName(0, "Kills"), "Kills");
  EXPECT_EQ(GoalFullName(50, "Kills"), "50 Kills");
}

// A true result from CheckRoomValues means the room is refused, so only the valid room expects
// false.
TEST(LobbyRules, RoomValuesMustNameAShippedMapAndStayInRange) {
  qn_GameData gd;
  gd.AllScenes = {SceneInfo{"Outpost", "Outpost", ""}};
  gd.gameModes = {GameModesEnabled{}};  // TDM
  // Only scene, time and goal vary; the other properties stay fixed, so a refusal below comes from
  // the one value that was changed.
  auto room = [](std::string scene, int time, int goal) {
    return RoomProperties(NetTable{{"rCsn", "x"}, {"rLn", scene}, {"rPsw", ""}, {"rGm", "TDM"}, {"rG", int32_t{goal}},
                                   {"rTr", int32_t{time}}, {"rMp", int32_t{0}}, {"rFf", false}, {"rWb", false},
                                   {"rAt", false}},
                          "R", 4);
  };
  // The baseline: if this room were refused too, the refusals after it would prove nothing.
  EXPECT_FALSE(CheckRoomValues(room("Outpost", 600, 50), gd));
  EXPECT_TRUE(CheckRoomValues(room("AdminPanel", 600, 50), gd));  // a scene, but no map
  EXPECT_TRUE(CheckRoomValues(room("../../etc", 600, 50), gd));
  EXPECT_TRUE(CheckRoomValues(room("Outpost", 0, 50), gd));
  EXPECT_TRUE(CheckRoomValues(room("Outpost", 600, -3), gd));
  RoomProperties ffa(NetTable{{"rCsn", "x"}, {"rLn", "Outpost"}, {"rPsw", ""}, {"rGm", "FFA"}, {"rG", int32_t{5}},
                              {"rTr", int32_t{60}}, {"rMp", int32_t{0}}, {"rFf", false}, {"rWb", false}, {"rAt", false}},
                     "R", 4);
  EXPECT_TRUE(CheckRoomValues(ffa, gd));  // a mode this game data does not know
}

// A command needs a leading backslash, so "hello" gives two empty parts. The command ends at the
// first space and the argument keeps its later ones, as in "bob hello there".
TEST(LobbyRules, ChatCommandLine) {
  struct Case {
    std::string_view line, command, argument;
  } cases[] = {{"hello", "", ""},
               {"\\help", "\\help", ""},
               {"\\msg bob hello there", "\\msg", "bob hello there"},
               {"\\s a,b c", "\\s", "a,b c"},
               {"\\state 3,brb", "\\state", "3,brb"}};
  for (const Case& c : cases) {
    ChatCommand cmd = ParseChatCommand(c.line);
    EXPECT_EQ(cmd.command, c.command) << c.line;
    EXPECT_EQ(cmd.argument, c.argument) << c.line;
  }
  // Commas and spaces both separate names.
  EXPECT_EQ(SplitNames("a,b c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitNames("3,brb"), (std::vector<std::string>{"3", "brb"}));
  auto pm = SplitPrivateMessage("bob hello there");
  ASSERT_TRUE(pm);
  EXPECT_EQ(pm->first, "bob");
  EXPECT_EQ(pm->second, "hello there");
  // A name without a message gives no result, even when a space follows it.
  EXPECT_FALSE(SplitPrivateMessage("bob"));
  EXPECT_FALSE(SplitPrivateMessage("bob "));
}

// Verdict 1 is a name from GameTeam, 2 the bracketed name and 0 a name with neither.
// CheckPlayerName gets the raw text, so it has to clean it before comparing.
TEST(LobbyRules, NicknamesAreClassifiedAsCleaned) {
  qn_GameData gd;
  gd.GameTeam = {GameTeamInfo{"Admin", Role::Admin, "", {}}};
  // Some literals below are split after a hex escape, since a following "A" or "b" would be read
  // as more hex digits.
  struct Case {
    std::string_view typed, cleaned;
    int verdict;
  } cases[] = {{"Ann", "Ann", 0},
               {"  Admin\n", "Admin", 1},
               {"\xE2\x80\x8B" "Admin", "Admin", 1},  // a zero-width space makes no look-alike
               {"Ad\xE2\x80\xA8min", "Admin", 1},       // nor a Unicode line break inside
               {"[Bob]", "[Bob]", 2},
               {"Bo\xC2\xA0" "b", "Bo\xC2\xA0" "b", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(qn_GameData::CleanPlayerName(c.typed), c.cleaned) << c.typed;
    EXPECT_EQ(gd.CheckPlayerName(c.typed), c.verdict) << c.typed;
  }
}

}  // namespace

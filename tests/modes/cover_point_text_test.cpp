// The compact cover-point state text: what the master writes, and what a
// newcomer accepts from a peer.

#include "modes/cover_point_text.h"

#include <gtest/gtest.h>

using namespace Kelt;
using CoverPointText::PointState;

// Checks the text form of cover-point states in both directions. Write turns point records into
// text with a line per point, holding status, owner, team 1's actors and team 2's actors between
// bars, and Parse turns such text back into states when told how many points to expect. A refused
// text gives a false result and puts the reason into the string passed by address.
TEST(CoverPointText, WritesOneLinePerPointAndReadsItBack) {
  std::vector<qn_CPBaseInfo> points(2);
  points[0].pointStatus = CovertPointStatus::Taked;
  points[0].TeamOwner = Team::Team2;
  points[0].team1ActorsIn = {3, 7};
  const std::string text = CoverPointText::Write(points);
  EXPECT_EQ(text, "3|2|3,7|\n0|0||\n");
  std::string why;
  auto read = CoverPointText::Parse(text, 2, &why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ((*read)[0], (PointState{CovertPointStatus::Taked, Team::Team2, {3, 7}, {}}));
  EXPECT_EQ((*read)[1], PointState{});
  // Empty text is valid for zero points, so success must be told from the result itself and not
  // from the list having entries.
  EXPECT_TRUE(CoverPointText::Parse("", 0, &why));
  auto both = CoverPointText::Parse("2|1|4|12,9\n", 1, &why);
  ASSERT_TRUE(both) << why;
  // The actors keep the order of the text: 12 stays ahead of 9.
  EXPECT_EQ((*both)[0].team2, (std::vector<int>{12, 9}));
}

TEST(CoverPointText, MalformedTextIsRefusedWithItsReason) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"0|0||\n", "fewer lines than points"},
      {"0|0||\n0|0||\n0|0||\n", "more lines than points"},
      {"0|0||\n0|0||", "a line without its line feed"},
      {"0|0||\n\n", "line 2: not four fields"},
      {"0|0|\n0|0||\n", "line 1: not four fields"},
      {"0|0|||\n0|0||\n", "line 1: not four fields"},
      {"5|0||\n0|0||\n", "line 1: a status that is not 0..4"},
      {"-1|0||\n0|0||\n", "line 1: a status that is not 0..4"},
      {" 1|0||\n0|0||\n", "line 1: a status that is not 0..4"},
      {"0|3||\n0|0||\n", "line 1: an owner that is not 0..2"},
      {"0||||\n0|0||\n", "line 1: not four fields"},
      {"0|0|3,,7|\n0|0||\n", "line 1: an invalid actor number"},
      {"0|0|3,|\n0|0||\n", "line 1: an invalid actor number"},
      {"0|0|0|\n0|0||\n", "line 1: an invalid actor number"},
      {"0|0|+4|\n0|0||\n", "line 1: an invalid actor number"},
      {"0|0|2147483648|\n0|0||\n", "line 1: an invalid actor number"},
      {"0|0|4|4\n0|0||\n", "line 1: an actor listed twice"},
      {"0|0||\r\n0|0||\n", "line 1: an invalid actor number"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(CoverPointText::Parse(c.text, 2, &why)) << c.text;
    // The reason is compared exactly, so the order of the checks counts too. "0||||" has an empty
    // owner but is refused for its five fields.
    EXPECT_EQ(why, c.why) << c.text;
  }
  std::string why;
  // These line feeds would also fail the four-field check, so the expected reason shows that the
  // length is tested first.
  EXPECT_FALSE(CoverPointText::Parse(std::string(CoverPointText::kMaxBytes + 1, '\n'), 20000, &why));
  EXPECT_EQ(why, "longer than the limit");
}

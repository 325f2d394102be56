/*
 * Checks that BotsStatsText writes bot records as text and reads them back in order, and that a
 * malformed record is dropped without losing the valid one before it.
 */
#include "core/bots_stats.h"

#include <gtest/gtest.h>

using namespace Kelt;

namespace {

TEST(BotsStatsText, CompilesInListOrderAndReadsItBack) {
  std::vector<BotsStats> stats{{"BOT Lee", 2, 1, 100, Team::Team1, 1001}, {"BOT Ada", 0, 3, 0, Team::Team2, 1002}};
  const std::string text = BotsStatsText::Compile(stats);
  // A bar closes every record, the last included, and the team is written as its number.
  EXPECT_EQ(text, "BOT Lee,2,1,100,1,1001|BOT Ada,0,3,0,2,1002|");
  const auto back = BotsStatsText::Parse(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].Name, "BOT Ada");
  EXPECT_EQ(back[1].Team, Team::Team2);
  EXPECT_EQ(back[0].ViewID, 1001);
  EXPECT_EQ(BotsStatsText::Compile({}), "");
  EXPECT_TRUE(BotsStatsText::Parse("").empty());
}

TEST(BotsStatsText, MalformedRecordsAreDroppedAndTheRestKept) {
  const struct {
    const char* record;
  } bad[] = {{"BOT A,1,2,3,1"},          {"BOT A,1,2,3,1,5,6"}, {",1,2,3,1,5"},   {"BOT A,x,2,3,1,5"},
             {"BOT A,1,2,3,9,5"},        {"BOT A,1,2,3,-1,5"},  {"BOT A,1.5,2,3,1,5"}, {"BOT A,1,2,3,1,99999999999"},
             {"BOT A, 1,2,3,1,5"}};
  for (auto& c : bad) {
    std::vector<std::string> dropped;
    // The first of the three bars ends the bad record. The empty pieces after it must be neither
    // parsed nor reported as dropped.
    const auto got = BotsStatsText::Parse(std::string("BOT Ok,1,0,50,2,7|") + c.record + "|||", &dropped);
    ASSERT_EQ(got.size(), 1u) << c.record;
    EXPECT_EQ(got[0].Name, "BOT Ok");
    ASSERT_EQ(dropped.size(), 1u) << c.record;
    EXPECT_EQ(dropped[0], c.record);
  }
}

}  // namespace

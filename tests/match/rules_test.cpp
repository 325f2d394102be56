/*
 * Checks the pure match arithmetic with plain numbers, without a simulated match: clock texts,
 * ratio, coins, spawn position and round robin.
 */
#include "match/match_rules.h"

#include <gtest/gtest.h>

using namespace Kelt;

// Minutes wrap at the hour: 3599.5 rounds up to 3600 s, which shows as "00:00".
TEST(MatchRules, ClockTextRoundsUpToWholeSeconds) {
  struct Case { float seconds; const char* text; } cases[] = {
      {65.2f, "01:06"}, {60.f, "01:00"}, {59.01f, "01:00"}, {0.3f, "00:01"}, {3599.5f, "00:00"}, {125.f, "02:05"}};
  for (auto& c : cases) EXPECT_EQ(MatchRules::ClockText(c.seconds), c.text) << c.seconds;
}

TEST(MatchRules, PlayedTextShowsSecondsModuloSixty) {
  EXPECT_EQ(MatchRules::PlayedText(125), "02:05");
  EXPECT_EQ(MatchRules::PlayedText(59), "00:59");
}

// Without deaths the ratio is the kills, without kills the negated deaths, else whole division: 7
// / 2 gives 3.
TEST(MatchRules, KillDeathRatioAndCoins) {
  EXPECT_EQ(MatchRules::KillDeathRatio(0, 4), -4);
  EXPECT_EQ(MatchRules::KillDeathRatio(7, 0), 7);
  EXPECT_EQ(MatchRules::KillDeathRatio(7, 2), 3);
  EXPECT_EQ(MatchRules::CoinsFor(1000, 1000), 0);
  EXPECT_EQ(MatchRules::CoinsFor(1001, 1000), 1);
  EXPECT_EQ(MatchRules::CoinsFor(5000, 0), 0);
}

TEST(MatchRules, SpawnPositionIsAlwaysPointPlusHeight) {
  for (Vector3 r : {Vector3(1, 1, 1), Vector3(-1, -1, 0), Vector3(0.2f, -0.9f, -0.3f)}) {
    Vector3 p = MatchRules::SpawnPosition(Vector3(10, 2, -4), 3.f, r);
    EXPECT_FLOAT_EQ(p.y, 2.55f);
    EXPECT_FLOAT_EQ(p.x, 10 + 3 * r.x);
    EXPECT_FLOAT_EQ(p.z, -4 + 3 * r.z);
  }
}

// The cursor is advanced in place before it is returned; zero points give -1.
TEST(MatchRules, RoundRobinOverTwoPointsGoesSecondFirstSecond) {
  int cursor = 0;
  EXPECT_EQ(MatchRules::NextCursor(cursor, 2), 1);
  EXPECT_EQ(MatchRules::NextCursor(cursor, 2), 0);
  EXPECT_EQ(MatchRules::NextCursor(cursor, 2), 1);
  EXPECT_EQ(MatchRules::NextCursor(cursor, 0), -1);
}

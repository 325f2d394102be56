#include "bots/bots_fixture.h"

using namespace kelt_bots_test;

namespace {

TEST(BotMatch, TeamRoomFillsWithBotsThatFightDieAndRespawnSeenAlikeByEveryMember) {
  BotSim s(21);
  auto m = s.Start({{"Ann", Team::Team1}, {"Bob", Team::Team2}}, BotRules("TDM"), 8);
  // 4 places a team; the master's own choice removes one of its team's bots at once.
  auto stats = StatsOf(m[0]);
  EXPECT_EQ(stats.size(), 6u) << TextOf(m[0]);
  s.sim.RunFor(120);
  stats = StatsOf(m[0]);
  const int deaths = Sum(stats, &BotsStats::Deaths);
  const int kills = Sum(stats, &BotsStats::Kills);
  EXPECT_GT(deaths, 0) << TextOf(m[0]);
  EXPECT_GT(kills, 0) << TextOf(m[0]);
  EXPECT_EQ(TextOf(m[0]), TextOf(m[1]));
  for (auto& member : m)
    for (auto& [name, n] : LiveBodies(member)) EXPECT_EQ(n, 1) << member.name << " " << name;
}

}  // namespace

#include "core/team_wire.h"

#include <gtest/gtest.h>

using namespace Kelt;

// The "Team" property carries member names; every other place a team
// travels carries its integer value. Peers that sent names are still read.
TEST(TeamWire, PropertyIsTheMemberNameAndEverythingElseTheInteger) {
  for (Team t : {Team::None, Team::Team1, Team::Team2, Team::All}) {
    const NetValue prop = TeamWire::ToProperty(t);
    ASSERT_NE(prop.TryGet<std::string>(), nullptr);
    EXPECT_EQ(*prop.TryGet<std::string>(), EnumName(t));
    EXPECT_EQ(TeamWire::FromProperty(&prop), t);
    const NetValue value = TeamWire::ToValue(t);
    ASSERT_NE(value.TryGet<int32_t>(), nullptr);
    EXPECT_EQ(*value.TryGet<int32_t>(), ToInt(t));
    EXPECT_EQ(TeamWire::FromValue(&value), t);
    EXPECT_EQ(TeamWire::FromValue(&prop), t);
  }
  struct Bad { const char* what; NetValue value; } bad[] = {
      {"unknown name", NetValue(std::string("Team3"))}, {"integer out of range", NetValue(int32_t{7})},
      {"another type", NetValue(1.5f)}, {"null", NetValue()}};
  for (const Bad& b : bad) EXPECT_FALSE(TeamWire::FromValue(&b.value)) << b.what;
  EXPECT_FALSE(TeamWire::FromValue(nullptr));
  // The property never takes an integer: writers of "Team" always send names.
  const NetValue one(int32_t{1});
  EXPECT_FALSE(TeamWire::FromProperty(&one));
}

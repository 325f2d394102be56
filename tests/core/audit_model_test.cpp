#include "core/game_data.h"
#include "platform/engine/device.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kelt;

namespace {

// A nickname that only looks like a staff name (Unicode breaks and blanks
// around it) must still be recognised as that staff name.
TEST(StaffNames, LookAlikeNamesAreCleanedBeforeTheCheck) {
  Device device{"d"};
  DeviceScope scope{device};
  qn_GameData data;
  GameTeamInfo staff;
  staff.UserName = "Bob";
  data.GameTeam = {staff};
  struct {
    std::string typed;
    std::string cleaned;
    int check;
  } cases[] = {
      {"Bob", "Bob", 1},
      {" Bob\t\n", "Bob", 1},
      {"\xC2\xA0" "Bob", "Bob", 1},                  // no-break space
      {"Bob\xE2\x80\x8B", "Bob", 1},                 // zero-width space
      {"\xEF\xBB\xBF" "Bob\xE3\x80\x80", "Bob", 1},  // byte-order mark, ideographic space
      {"Bo\xE2\x80\xA8" "b", "Bob", 1},              // line separator inside
      {"Bo\xC2\x85" "b", "Bob", 1},                  // next-line control inside
      {"Bo\xC2\xA0" "b", "Bo\xC2\xA0" "b", 0},       // a blank inside is part of the name
      {"Bob\xFF", "Bob\xFF", 0},                     // a malformed byte is kept as typed
      {"J\xC3\xBCrgen ", "J\xC3\xBCrgen", 0},
      {"\xE2\x80\x83", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qn_GameData::CleanPlayerName(c.typed), c.cleaned) << c.typed;
    EXPECT_EQ(data.CheckPlayerName(c.typed), c.check) << c.typed;
  }
}

}  // namespace

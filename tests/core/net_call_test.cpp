/*
 * Checks how a NetCall turns received values into typed ones, from a list of arguments or from a
 * keyed table. A handler makes its reads and then asks Decoded() once; the answer covers the whole
 * call, and a failure leaves a warning that names what was wrong. Reads after a failure fail too,
 * so the first cause is the one reported.
 */
#include "core/net_call.h"

#include "platform/engine/device.h"
#include "platform/engine/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Kelt;

// The reads of a call's arguments: each type with its range, nothing left
// over, and the first failing argument named in the one log line.
TEST(NetCall, ArgumentsDecodeWithTheirTypesAndRanges) {
  Device d("t");
  DeviceScope scope(d);
  struct Case {
    const char* what;
    std::vector<NetValue> args;
    std::function<void(NetCall&)> read;
    const char* log;  // nullptr: decodes
  };
  // Both bounds are inclusive: 5 passes and 6 does not.
  auto intIn = [](NetCall& c) { c.Int("count", -5, 5); };
  const Case cases[] = {
      {"int inside", {NetValue(int32_t{5})}, intIn, nullptr},
      {"int above", {NetValue(int32_t{6})}, intIn, "T with an invalid count ignored"},
      {"int of another type", {NetValue(5.f)}, intIn, "T with an invalid count ignored"},
      {"missing", {}, intIn, "T with an invalid count ignored"},
      {"left over", {NetValue(int32_t{1}), NetValue(int32_t{2})}, intIn, "T with an invalid argument list ignored"},
      {"enum member", {NetValue(int32_t{3})}, [](NetCall& c) { c.Enum<MatchState>("state"); }, nullptr},
      {"enum outside", {NetValue(int32_t{9})}, [](NetCall& c) { c.Enum<MatchState>("state"); }, "T with an invalid state ignored"},
      {"float nan", {NetValue(std::nanf(""))}, [](NetCall& c) { c.Float("damage", 0, 100); }, "T with an invalid damage ignored"},
      {"vector too far", {NetValue(Vector3(0, 1e9f, 0))}, [](NetCall& c) { c.Vec3("at", 1e4f); }, "T with an invalid at ignored"},
      {"text too long", {NetValue(std::string(9, 'x'))}, [](NetCall& c) { c.Text("name", 8); }, "T with an invalid name ignored"},
      {"team by name", {NetValue(std::string("Team2"))}, [](NetCall& c) { c.TeamValue("team"); }, nullptr},
      // The first failure is the one named, and later reads fail too.
      {"first failure named", {NetValue(true), NetValue(int32_t{1})},
       [](NetCall& c) { c.Int("first", 0, 1); c.Bool("second"); }, "T with an invalid first ignored"},
  };
  for (const Case& c : cases) {
    // Several cases expect the same text, so a line left from an earlier one would satisfy the
    // check.
    d.log().Clear();
    NetCall call("T", NetArgs(c.args), NetMessageInfo{});
    c.read(call);
    // In the "left over" case the read itself succeeds; the surplus argument shows up here.
    EXPECT_EQ(call.Decoded(), c.log == nullptr) << c.what;
    if (c.log) {
      EXPECT_TRUE(d.log().Contains(LogLevel::Warning, c.log)) << c.what;
    }
  }
}

TEST(NetCall, EventPayloadIsReadByKey) {
  Device d("t");
  DeviceScope scope(d);
  const NetTable payload{{"mt", int32_t{1}}, {"team", int32_t{2}}};
  NetCall call("E", &payload, 0);
  // With a table, the name is the key to look up as well as the label for the log.
  EXPECT_EQ(call.Int("mt", 0, 2), 1);
  EXPECT_EQ(call.TeamValue("team"), Team::Team2);
  EXPECT_TRUE(call.Decoded());
  // A null table may be passed in: the read fails, and the warning speaks of the missing table
  // instead of "mt".
  NetCall none("E", nullptr, 0);
  none.Int("mt", 0, 2);
  EXPECT_FALSE(none.Decoded());
  EXPECT_TRUE(d.log().Contains(LogLevel::Warning, "E without a payload table ignored"));
}

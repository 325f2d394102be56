// The room service under a hostile member: tables, keys, values and the
// room's whole state are bounded (writes beyond are refused with the
// refusal report and a log line), the other members keep their normal
// traffic, and nothing the service sends is larger than what it accepts.
#include "net_fixture.h"

#include "platform/net/network_codec.h"

namespace kelt_net_test {
namespace {

NetTable ManyKeys(const std::string& prefix, int from, int count, const NetValue& value = NetValue(int32_t{1})) {
  NetTable t;
  for (int i = from; i < from + count; ++i) t.Set(prefix + std::to_string(i), value);
  return t;
}

int Count(const std::vector<std::string>& trace, const std::string& prefix) {
  return static_cast<int>(NetTest::Filter(trace, {prefix}).size());
}

class RoomLimits : public NetTest {
 protected:
  void TearDown() override {
    EXPECT_LE(cloud.stats().largestOut, NetworkCloudSettings{}.maxMessageBytes);
    NetTest::TearDown();
  }
};

TEST_F(RoomLimits, WritesBeyondTheLimitsAreRefusedWithTheReportAndALogLine) {
  auto& a = Add("A");
  auto& b = Add("B");
  CreateRoom(a, "R");
  Join(b, "R");
  const NetworkCloudSettings limits;
  struct Case {
    NetTable write;
    const char* why;
  } cases[] = {
      {ManyKeys("k", 0, 513), "would make a table of 513 keys (at most 512)"},
      {NetTable{{std::string(300, 'k'), 1}}, "wrote a key of 300 bytes (at most 256)"},
      {NetTable{{"big", std::string(20000, 'v')}}, "wrote a value of 20004 bytes to \"big\" (at most 16384)"},
  };
  for (auto& c : cases) {
    b.trace().clear();
    a.trace().clear();
    On(a, [&] { return a.client->SetRoomProperties(c.write); });
    Run(0.5);
    EXPECT_TRUE(cloud.log().ContainsSubstring(c.why)) << c.why;
    EXPECT_EQ(Count(a.trace(), "Refused 0"), 1) << c.why;
    EXPECT_EQ(Count(b.trace(), "RoomProps"), 0) << c.why;
    // The writer's own copy is put back as the service holds it.
    EXPECT_LE(a.client->room()->properties.size(), limits.maxKeysPerTable);
  }
  // The writer keeps its rights: a normal write goes through to everyone.
  On(a, [&] { return a.client->SetRoomProperties(NetTable{{"rGm", "TDM"}}); });
  Run(0.5);
  EXPECT_EQ(Count(b.trace(), "RoomProps {rGm:\"TDM\"}"), 1);
  EXPECT_GE(cloud.stats().refused, 3u);
}

// The room's whole state fits the one message a late joiner receives: a
// member filling its own table is stopped there, and the joiner still gets
// everything in one message within the limit.
TEST_F(RoomLimits, ALateJoinerReceivesTheWholeRoomWithinTheMessageLimit) {
  auto& a = Add("A");
  auto& b = Add("B");
  CreateRoom(a, "R");
  Join(b, "R");
  const std::string filler(1000, 'x');
  int accepted = 0;
  for (int i = 0; i < 100; ++i) {
    a.trace().clear();
    On(b, [&] { return b.client->SetLocalPlayerProperties(ManyKeys("p" + std::to_string(i) + "_", 0, 4, filler)); });
    Run(0.2);
    if (Count(b.trace(), "Refused") == 0) ++accepted;
  }
  EXPECT_GT(accepted, 10);
  EXPECT_LT(accepted, 100);
  EXPECT_TRUE(cloud.log().ContainsSubstring("would make the room's state"));
  auto& late = Add("Late");
  Join(late, "R");
  const NetPlayer* bAtLate = nullptr;
  for (auto* p : late.client->playerList())
    if (p->actorNumber == b.client->localPlayer()->actorNumber) bAtLate = p;
  ASSERT_NE(bAtLate, nullptr);
  EXPECT_EQ(bAtLate->properties.size(), static_cast<size_t>(accepted * 4));
  EXPECT_LE(cloud.stats().largestOut, NetworkCloudSettings{}.maxMessageBytes);
}

TEST_F(RoomLimits, TheLobbysPartOfARoomAndItsRoomListStayWithinTheLimits) {
  // A room's lobby-visible part is bounded; the list of many such rooms
  // comes in several messages, all of them read.
  auto& lobby = Add("Lobby");
  Connect(lobby);
  std::vector<Member*> hosts;
  const std::string text(1800, 't');
  for (int i = 0; i < 40; ++i) {
    auto& h = Add("H" + std::to_string(i));
    RoomOptions o;
    o.customRoomProperties = NetTable{{"rLn", text}};
    o.customRoomPropertiesForLobby = {"rLn"};
    CreateRoom(h, "Room" + std::to_string(i), o);
    hosts.push_back(&h);
  }
  On(*hosts[0], [&] { return hosts[0]->client->SetRoomProperties(NetTable{{"rLn", std::string(3000, 'u')}}); });
  Run(0.5);
  EXPECT_TRUE(cloud.log().ContainsSubstring("would make the lobby's part of the room"));
  ASSERT_TRUE(lobby.client->JoinLobby());
  Run(2.5);
  EXPECT_EQ(lobby.client->cachedRoomList().size(), 40u);
  EXPECT_GT(cloud.stats().largestOut, 30000u);  // the list really was large
}

// A member flooding writes of thousands of new keys: the service refuses
// them past the limits, the other members hold no more than the limit, their
// normal traffic arrives as before, and the service's log stays short.
TEST_F(RoomLimits, AFloodingMemberCannotGrowTheRoomOrDrownTheOthers) {
  auto& a = Add("A");
  auto& b = Add("B");
  auto& evil = Add("Evil");
  CreateRoom(a, "R");
  Join(b, "R");
  Join(evil, "R");
  const int evilActor = evil.client->localPlayer()->actorNumber;
  const NetworkCloudSettings limits;
  const size_t logBefore = cloud.log().entries().size();
  for (int round = 0; round < 20; ++round) {
    // About 60 KiB: as many new keys as one message holds.
    On(evil, [&] { return evil.client->SetLocalPlayerProperties(ManyKeys("f" + std::to_string(round) + "_", 0, 5000)); });
    On(a, [&] { return a.client->SetRoomProperties(NetTable{{"tick", round}}); });
    Run(0.1);
  }
  Run(1.0);
  for (Member* m : {&a, &b}) {
    const NetPlayer* seen = nullptr;
    for (auto* p : m->client->playerList())
      if (p->actorNumber == evilActor) seen = p;
    ASSERT_NE(seen, nullptr);
    EXPECT_LE(seen->properties.size(), limits.maxKeysPerTable);
    // Every normal write arrived, in order.
    EXPECT_EQ(Count(m->trace(), "RoomProps {tick:"), 20) << m->device->name();
  }
  EXPECT_EQ(b.client->room()->properties.Or<int32_t>("tick", -1), 19);
  EXPECT_GE(cloud.stats().refused, 19u);
  // A few lines a second from one sender, the rest counted.
  EXPECT_LE(cloud.log().entries().size() - logBefore, 20u);
  auto& late = Add("Late");
  Join(late, "R");
  EXPECT_TRUE(late.client->inRoom());
}

TEST(NetTableIndex, LargeTablesKeepOrderAndFindEveryKeyThroughRemovals) {
  NetTable t;
  for (int i = 0; i < 1000; ++i) t.Set("k" + std::to_string(i), i);
  for (int i = 0; i < 1000; i += 3) EXPECT_TRUE(t.Remove("k" + std::to_string(i)));
  EXPECT_FALSE(t.Remove("k0"));
  t.Set("k1", 77);  // in place
  t.Set("new", -1);
  std::vector<std::string> order;
  for (auto& [k, v] : t) order.push_back(k);
  ASSERT_EQ(order.size(), 666u + 1);
  EXPECT_EQ(order.front(), "k1");
  EXPECT_EQ(order[1], "k2");
  EXPECT_EQ(order.back(), "new");
  for (int i = 0; i < 1000; ++i) {
    const NetValue* v = t.Find("k" + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(v, nullptr) << i;
    } else {
      ASSERT_NE(v, nullptr) << i;
      EXPECT_EQ(v->Or<int32_t>(-5), i == 1 ? 77 : i) << i;
    }
  }
  // Shrinking back below the index keeps working as a small table.
  for (int i = 0; i < 1000; ++i) t.Remove("k" + std::to_string(i));
  EXPECT_EQ(t.size(), 1u);
  EXPECT_NE(t.Find("new"), nullptr);
  NetTable copy = t;
  copy.Set("other", 1);
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(t.size(), 1u);
}

TEST(NetCodecSizes, EncodedSizesMatchWhatTheWriterWrites) {
  NetTable inner{{"x", 1}, {"y", std::vector<std::string>{"a", "bc"}}};
  NetTable t{{"i", -300},   {"f", 1.5f},          {"d", 2.5},           {"s", std::string(200, 's')},
             {"v", Vector3(1, 2, 3)}, {"q", Quaternion(1, 0, 0, 0)}, {"ia", std::vector<int32_t>{1, -70000}},
             {"fa", std::vector<float>{1.f}}, {"t", inner}, {"m", NetMember{42}}, {"n", NetValue()}};
  std::vector<uint8_t> out;
  netcodec::Writer w(out);
  w.Table(t);
  EXPECT_EQ(netcodec::TableSize(t), out.size());
}

}  // namespace
}  // namespace kelt_net_test

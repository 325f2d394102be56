// The room directory several room servers share, on a throwaway Redis:
// rooms of every server listed together, expiry when a server stops, a
// restarted directory refilled by the next heartbeat.
#include "common/redis_instance.h"
#include "net_fixture.h"
#include "platform/net/room_directory.h"

namespace kelt_net_test {
namespace {

using kelt_test::RedisInstance;
using kelt_test::WaitFor;

class DirectoryTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    if (!redis.Start()) GTEST_SKIP() << "no Redis for the directory: " << redis.reason();
  }
  RoomDirectorySettings Settings(uint32_t ttlMs = 10000) {
    RoomDirectorySettings s;
    s.port = static_cast<uint16_t>(redis.port());
    s.timeToLiveMs = ttlMs;
    return s;
  }
  static std::vector<std::string> Names(const std::vector<DirectoryRoom>& rooms) {
    std::vector<std::string> out;
    for (auto& r : rooms) out.push_back(r.address + " " + r.info.name + " " + std::to_string(r.info.playerCount));
    return out;
  }
  RedisInstance redis;
};

TEST_F(DirectoryTest, RoomsOfEveryServerAreListedWithTheirLobbyKeysAndFollowChanges) {
  auto& a = Add("A");
  auto& b = Add("B");
  RoomOptions o;
  o.maxPlayers = 8;
  o.customRoomProperties = NetTable{{"map", std::string("Outpost")}, {"secret", int32_t{7}}};
  o.customRoomPropertiesForLobby = {"map"};
  CreateRoom(a, "Arena", o);
  RoomOptions hidden;
  hidden.isVisible = false;
  CreateRoom(b, "Hidden", hidden);

  RoomDirectory east(Settings()), west(Settings()), lobby(Settings());
  ASSERT_TRUE(east.Publish("10.0.0.1:5100", cloud.ListedRooms(), cloud.OnlineUsers()));
  ListedRoom other;
  other.appKey = "1.0|eu";
  other.info.name = "Arena";  // the same name on another server is another room
  other.info.maxPlayers = 4;
  other.info.playerCount = 3;
  ASSERT_TRUE(west.Publish("10.0.0.2:5100", {other}, {}));

  auto listed = lobby.List("1.0|eu");
  ASSERT_TRUE(listed);
  EXPECT_EQ(Names(*listed), (std::vector<std::string>{"10.0.0.1:5100 Arena 1", "10.0.0.2:5100 Arena 3"}));
  const DirectoryRoom& r = listed->front();
  EXPECT_EQ(r.region, "eu");
  EXPECT_EQ(r.info.maxPlayers, 8);
  EXPECT_TRUE(r.info.isOpen);
  EXPECT_EQ(NetValue(r.info.customProperties).ToText(), NetValue(NetTable{{"map", std::string("Outpost")}}).ToText());
  EXPECT_TRUE(lobby.List("1.0|us")->empty());
  EXPECT_TRUE(lobby.List("2.0|eu")->empty());

  auto presence = lobby.Presence(a.client->userId());
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->room, "Arena");
  EXPECT_EQ(presence->address, "10.0.0.1:5100");
  EXPECT_FALSE(lobby.Presence("nobody"));

  // B joins, then A's room empties: the next heartbeats follow.
  ASSERT_TRUE(b.client->LeaveRoom());
  ASSERT_TRUE(sim.RunUntil([&] { return b.client->state() == ClientState::ConnectedToMaster; }, 5));
  ASSERT_TRUE(b.client->JoinRoom("Arena"));
  ASSERT_TRUE(sim.RunUntil([&] { return b.client->inRoom(); }, 5));
  ASSERT_TRUE(east.Publish("10.0.0.1:5100", cloud.ListedRooms(), cloud.OnlineUsers()));
  EXPECT_EQ(Names(*lobby.List("1.0|eu")), (std::vector<std::string>{"10.0.0.1:5100 Arena 2", "10.0.0.2:5100 Arena 3"}));
  ASSERT_TRUE(east.Publish("10.0.0.1:5100", {}, {}));
  EXPECT_EQ(Names(*lobby.List("1.0|eu")), (std::vector<std::string>{"10.0.0.2:5100 Arena 3"}));
  ASSERT_TRUE(west.Withdraw());
  EXPECT_TRUE(lobby.List("1.0|eu")->empty());
}

TEST_F(DirectoryTest, RoomsOfAServerThatStopsRenewingExpire) {
  ListedRoom room;
  room.appKey = "1.0|eu";
  room.info.name = "Gone";
  RoomDirectory server(Settings(150)), lobby(Settings());
  ASSERT_TRUE(server.Publish("10.0.0.1:5100", {room}, {OnlineUser{"Ali", "1.0|eu", "Gone"}}));
  ASSERT_EQ(lobby.List("1.0|eu")->size(), 1u);
  // The server dies: nothing renews its entries. Redis expires them on its own clock.
  EXPECT_TRUE(WaitFor([&] { return lobby.List("1.0|eu")->empty() && !lobby.Presence("Ali"); }, 10));
}

TEST_F(DirectoryTest, ARestartedDirectoryIsFilledByTheNextHeartbeat) {
  ListedRoom room;
  room.appKey = "1.0|eu";
  room.info.name = "Stays";
  RoomDirectory server(Settings()), lobby(Settings());
  ASSERT_TRUE(server.Publish("10.0.0.1:5100", {room}, {}));
  redis.Stop();
  EXPECT_FALSE(lobby.List("1.0|eu"));
  EXPECT_FALSE(server.Publish("10.0.0.1:5100", {room}, {}));
  ASSERT_TRUE(redis.Start()) << redis.reason();
  EXPECT_TRUE(lobby.List("1.0|eu")->empty());  // a fresh, empty directory
  ASSERT_TRUE(server.Publish("10.0.0.1:5100", {room}, {}));
  EXPECT_EQ(Names(*lobby.List("1.0|eu")), (std::vector<std::string>{"10.0.0.1:5100 Stays 0"}));
}

}  // namespace
}  // namespace kelt_net_test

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
  // The list as a lobby's kept copy has it, once it agrees with a full
  // read (an announcement reaches the copy a moment after it is made).
  std::vector<std::string> Kept(RoomDirectory& watcher, const std::string& appKey = "1.0|eu") {
    RoomDirectory reader(Settings());
    std::vector<std::string> full, kept;
    WaitFor([&] {
      bool changed = false;
      auto listed = reader.List(appKey);
      const std::vector<DirectoryRoom>* copy = watcher.Rooms(appKey, changed);
      if (!listed || !copy) return false;
      full = Names(*listed);
      kept = Names(*copy);
      return full == kept;
    }, 5);
    EXPECT_EQ(kept, full);
    return kept;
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
  RoomDirectory watcher(Settings());
  Kept(watcher);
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
  EXPECT_EQ(Kept(watcher), (std::vector<std::string>{"10.0.0.1:5100 Arena 2", "10.0.0.2:5100 Arena 3"}));
  ASSERT_TRUE(east.Publish("10.0.0.1:5100", {}, {}));
  EXPECT_EQ(Names(*lobby.List("1.0|eu")), (std::vector<std::string>{"10.0.0.2:5100 Arena 3"}));
  EXPECT_EQ(Kept(watcher), (std::vector<std::string>{"10.0.0.2:5100 Arena 3"}));
  ASSERT_TRUE(west.Withdraw());
  EXPECT_TRUE(lobby.List("1.0|eu")->empty());
  EXPECT_TRUE(Kept(watcher).empty());
  // The kept copy followed every change from announcements alone.
  EXPECT_EQ(watcher.fullReads(), 1u);
}

TEST_F(DirectoryTest, RoomsOfAServerThatStopsRenewingExpire) {
  ListedRoom room;
  room.appKey = "1.0|eu";
  room.info.name = "Gone";
  RoomDirectory server(Settings(150)), lobby(Settings()), watcher(Settings());
  ASSERT_TRUE(server.Publish("10.0.0.1:5100", {room}, {OnlineUser{"Ali", "1.0|eu", "Gone"}}));
  ASSERT_EQ(lobby.List("1.0|eu")->size(), 1u);
  bool changed = false;
  ASSERT_TRUE(watcher.Rooms("1.0|eu", changed));
  // The server dies: nothing renews its entries. Redis expires them on its own clock.
  EXPECT_TRUE(WaitFor([&] { return lobby.List("1.0|eu")->empty() && !lobby.Presence("Ali"); }, 10));
  // No goodbye was announced: the kept copy drops the rooms of a server whose entry expired.
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<DirectoryRoom>* kept = watcher.Rooms("1.0|eu", changed);
    return kept && kept->empty();
  }, 10));
  EXPECT_EQ(watcher.fullReads(), 1u);
}

TEST_F(DirectoryTest, ARestartedDirectoryIsFilledByTheNextHeartbeat) {
  ListedRoom room;
  room.appKey = "1.0|eu";
  room.info.name = "Stays";
  RoomDirectory server(Settings()), lobby(Settings()), watcher(Settings());
  ASSERT_TRUE(server.Publish("10.0.0.1:5100", {room}, {}));
  EXPECT_EQ(Kept(watcher), (std::vector<std::string>{"10.0.0.1:5100 Stays 0"}));
  redis.Stop();
  EXPECT_FALSE(lobby.List("1.0|eu"));
  bool changed = false;
  EXPECT_FALSE(watcher.Rooms("1.0|eu", changed));
  EXPECT_FALSE(server.Publish("10.0.0.1:5100", {room}, {}));
  ASSERT_TRUE(redis.Start()) << redis.reason();
  EXPECT_TRUE(lobby.List("1.0|eu")->empty());  // a fresh, empty directory
  EXPECT_TRUE(Kept(watcher).empty());
  ASSERT_TRUE(server.Publish("10.0.0.1:5100", {room}, {}));
  EXPECT_EQ(Names(*lobby.List("1.0|eu")), (std::vector<std::string>{"10.0.0.1:5100 Stays 0"}));
  EXPECT_EQ(Kept(watcher), (std::vector<std::string>{"10.0.0.1:5100 Stays 0"}));
  // Read in full again after the directory came back, then from announcements.
  EXPECT_EQ(watcher.fullReads(), 2u);
}

// A server that restarts under the same address announces only what it
// hosts now: the copy drops what the earlier one wrote rather than keep it.
// Lobby statistics across servers: each server's own counts, summed over
// the servers that still live.
TEST_F(DirectoryTest, LobbyCountsAreSummedOverTheServersThatLive) {
  auto text = [](const std::optional<LobbyStatistics>& s) {
    if (!s) return std::string("unreachable");
    return std::to_string(s->rooms) + " " + std::to_string(s->playersOnline) + " " + std::to_string(s->playersInRooms) +
           " " + std::to_string(s->playersInLobby);
  };
  RoomDirectory east(Settings()), west(Settings(150)), lobby(Settings());
  ASSERT_TRUE(east.Publish("10.0.0.1:5100", {}, {}, {{"1.0|eu", LobbyStatistics{2, 5, 4, 1}}}));
  ASSERT_TRUE(west.Publish("10.0.0.2:5100", {}, {},
                           {{"1.0|eu", LobbyStatistics{1, 3, 2, 1}}, {"2.0|eu", LobbyStatistics{7, 7, 7, 0}}}));
  EXPECT_EQ(text(lobby.Statistics("1.0|eu")), "3 8 6 2");
  EXPECT_EQ(text(lobby.Statistics("1.0|eu", "10.0.0.1:5100")), "1 3 2 1");  // the asking server counts its own
  EXPECT_EQ(text(lobby.Statistics("2.0|eu")), "7 7 7 0");
  EXPECT_EQ(text(lobby.Statistics("1.0|us")), "0 0 0 0");
  // A server's counts go with it.
  EXPECT_TRUE(WaitFor([&] { return text(lobby.Statistics("1.0|eu")) == "2 5 4 1"; }, 10));
  ASSERT_TRUE(east.Withdraw());
  EXPECT_EQ(text(lobby.Statistics("1.0|eu")), "0 0 0 0");
}

TEST_F(DirectoryTest, AKeptCopyDropsWhatAServerWroteBeforeItRestartedUnderItsAddress) {
  ListedRoom a, b;
  a.appKey = b.appKey = "1.0|eu";
  a.info.name = "Before";
  b.info.name = "After";
  RoomDirectory watcher(Settings());
  {
    RoomDirectory first(Settings(300));
    ASSERT_TRUE(first.Publish("10.0.0.1:5100", {a}, {}));
    EXPECT_EQ(Kept(watcher), (std::vector<std::string>{"10.0.0.1:5100 Before 0"}));
  }
  // The first died without a word; the second starts on its address before the first's entries expire.
  RoomDirectory second(Settings());
  ASSERT_TRUE(second.Publish("10.0.0.1:5100", {b}, {}));
  const std::vector<std::string> after{"10.0.0.1:5100 After 0"};
  EXPECT_TRUE(WaitFor([&] {
    bool changed = false;
    const std::vector<DirectoryRoom>* kept = watcher.Rooms("1.0|eu", changed);
    return kept && Names(*kept) == after;
  }, 5));
  // A full read lists the first's room until it expires.
  EXPECT_EQ(Kept(watcher), after);
  EXPECT_EQ(watcher.fullReads(), 1u);
}

}  // namespace
}  // namespace kelt_net_test

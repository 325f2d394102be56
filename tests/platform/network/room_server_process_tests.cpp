// kelt-room-server as its own process: clients in this process reach its
// rooms over loopback UDP, and with a directory its rooms are listed there
// until it dies. Another process runs in real time, so these waits are
// bounded real-time waits on what the clients see.
#include "common/child_process.h"
#include "common/redis_instance.h"
#include "net_fixture.h"
#include "platform/net/room_directory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace kelt_net_test {
namespace {

using kelt_test::ChildProcess;
using kelt_test::RedisInstance;
using kelt_test::TempDir;
using kelt_test::WaitFor;

class RoomServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KELT_ROOM_SERVER_EXE
    GTEST_SKIP() << "kelt-room-server is not part of this build";
#endif
    Traces().clear();
  }

  // Starts the server on a free port; its port is read from its first line.
  bool StartServer(std::vector<std::string> extra = {}) {
#ifdef KELT_ROOM_SERVER_EXE
    std::vector<std::string> argv{KELT_ROOM_SERVER_EXE, "--bind", "127.0.0.1", "--port", "0", "--region", "eu"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!server.Start(argv, dir.File("server.log"))) return false;
    std::smatch m;
    std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+) region eu");
    bool up = WaitFor([&] {
      std::string out = server.Output();
      if (!std::regex_search(out, m, listening)) return !server.running();
      port = static_cast<uint16_t>(std::stoi(m[1]));
      return true;
    }, 10);
    return up && port != 0;
#else
    (void)extra;
    return false;
#endif
  }

  // Another room server on the same directory (heartbeat 0.2 s); its port, or 0.
  uint16_t StartAnotherServer(ChildProcess& other, const std::string& directory, const std::string& log) {
#ifdef KELT_ROOM_SERVER_EXE
    if (!other.Start({KELT_ROOM_SERVER_EXE, "--bind", "127.0.0.1", "--port", "0", "--region", "eu", "--directory",
                      directory, "--heartbeat", "0.2"},
                     dir.File(log)))
      return 0;
    uint16_t otherPort = 0;
    std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+) region eu");
    WaitFor([&] {
      std::smatch m;
      std::string out = other.Output();
      if (!std::regex_search(out, m, listening)) return !other.running();
      otherPort = static_cast<uint16_t>(std::stoi(m[1]));
      return true;
    }, 10);
    return otherPort;
#else
    (void)other, (void)directory, (void)log;
    return 0;
#endif
  }

  NetworkClient& Add(const std::string& name) {
    if (!connector) connector = std::make_unique<UdpConnector>("127.0.0.1", port);
    Device& d = sim.AddDevice(name);
    NetworkClient& c = connector->Attach(d);
    c.SetNickName(name);
    recorders.push_back(std::make_unique<Recorder>(name));
    c.AddListener(*recorders.back());
    return c;
  }
  // Steps the devices, waiting on the socket between steps, until pred
  // holds or `seconds` of real time pass.
  bool Until(const std::function<bool()>& pred, double seconds = 10) {
    return WaitFor([&] {
      connector->Pump(5);
      sim.Step();
      return pred();
    }, seconds);
  }

  TempDir dir{"kelt-room-server"};
  ChildProcess server;
  uint16_t port = 0;
  Simulation sim{7};
  std::unique_ptr<UdpConnector> connector;
  std::vector<std::unique_ptr<Recorder>> recorders;
};

TEST_F(RoomServerProcessTest, ClientsMeetInARoomOfAnotherProcess) {
  ASSERT_TRUE(StartServer()) << server.Output();
  NetworkClient& a = Add("A");
  NetworkClient& b = Add("B");
  ASSERT_TRUE(a.ConnectUsingSettings());
  ASSERT_TRUE(b.ConnectUsingSettings());
  ASSERT_TRUE(Until([&] { return a.state() == ClientState::ConnectedToMaster && b.state() == ClientState::ConnectedToMaster; }));
  ASSERT_TRUE(a.CreateRoom("Arena", {}));
  ASSERT_TRUE(Until([&] { return a.inRoom(); }));
  ASSERT_TRUE(b.JoinRoom("Arena"));
  ASSERT_TRUE(Until([&] { return b.inRoom() && a.playerList().size() == 2; }));
  ASSERT_TRUE(b.masterClient());
  EXPECT_EQ(b.masterClient()->actorNumber, a.localActorNumber());

  // An event from B reaches A stamped with B's actor, whatever B claims.
  sim.FindDevice("B")->Run([&] { b.RaiseEvent(7, NetTable{{"n", 1}}, RaiseEventOptions{}, true); });
  const std::string expected = "Event 7 from " + std::to_string(b.localActorNumber()) + " {n:1}";
  ASSERT_TRUE(Until([&] {
    auto& t = TraceOf("A");
    return std::find(t.begin(), t.end(), expected) != t.end();
  }));

  // The master leaves: B becomes the master.
  sim.FindDevice("A")->Run([&] { a.Disconnect(); });
  ASSERT_TRUE(Until([&] { return b.isMasterClient(); }));

  // A region the server does not host is refused.
  NetworkClient& c = Add("C");
  c.settings().region = "us";
  ASSERT_TRUE(c.ConnectUsingSettings());
  ASSERT_TRUE(Until([&] { return c.state() == ClientState::Disconnected; }));
  auto& t = TraceOf("C");
  EXPECT_NE(std::find(t.begin(), t.end(), "Disconnected InvalidRegion"), t.end());

  server.Stop();
  EXPECT_EQ(server.exitStatus(), 0) << server.Output();
}

TEST_F(RoomServerProcessTest, ItsRoomsLeaveTheDirectoryWhenItDies) {
  RedisInstance redis;
  if (!redis.Start()) GTEST_SKIP() << "no Redis for the directory: " << redis.reason();
  ASSERT_TRUE(StartServer({"--directory", "127.0.0.1:" + std::to_string(redis.port()), "--heartbeat", "0.2"}))
      << server.Output();
  NetworkClient& a = Add("A");
  ASSERT_TRUE(a.ConnectUsingSettings());
  ASSERT_TRUE(Until([&] { return a.state() == ClientState::ConnectedToMaster; }));
  ASSERT_TRUE(a.CreateRoom("Listed", {}));
  ASSERT_TRUE(Until([&] { return a.inRoom(); }));

  RoomDirectorySettings ds;
  ds.port = static_cast<uint16_t>(redis.port());
  RoomDirectory lobby(ds);
  const std::string appKey = a.appVersion() + "|eu";
  std::vector<DirectoryRoom> listed;
  ASSERT_TRUE(Until([&] {
    auto l = lobby.List(appKey);
    if (l) listed = *l;
    return listed.size() == 1;
  }));
  EXPECT_EQ(listed[0].info.name, "Listed");
  EXPECT_EQ(listed[0].address, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(listed[0].info.playerCount, 1);

  server.Stop(SIGKILL);
  EXPECT_TRUE(WaitFor([&] {
    auto l = lobby.List(appKey);
    return l && l->empty();
  }, 10));
}

// The directory going away and coming back empty is no concern of the
// rooms: members keep playing through it, and the list recovers with the
// next heartbeats.
TEST_F(RoomServerProcessTest, RoomsGoOnThroughADirectoryRestartAndTheListRecovers) {
  RedisInstance redis;
  if (!redis.Start()) GTEST_SKIP() << "no Redis for the directory: " << redis.reason();
  ASSERT_TRUE(StartServer({"--directory", "127.0.0.1:" + std::to_string(redis.port()), "--heartbeat", "0.2"}))
      << server.Output();
  NetworkClient& a = Add("A");
  NetworkClient& b = Add("B");
  ASSERT_TRUE(a.ConnectUsingSettings());
  ASSERT_TRUE(b.ConnectUsingSettings());
  ASSERT_TRUE(Until([&] { return a.state() == ClientState::ConnectedToMaster && b.state() == ClientState::ConnectedToMaster; }));
  ASSERT_TRUE(a.CreateRoom("Listed", {}));
  ASSERT_TRUE(Until([&] { return a.inRoom(); }));
  ASSERT_TRUE(b.JoinRoom("Listed"));
  ASSERT_TRUE(Until([&] { return b.inRoom() && a.playerList().size() == 2; }));

  RoomDirectorySettings ds;
  ds.port = static_cast<uint16_t>(redis.port());
  RoomDirectory lobby(ds);
  const std::string appKey = a.appVersion() + "|eu";
  auto listedWithTwo = [&] {
    auto l = lobby.List(appKey);
    return l && l->size() == 1 && (*l)[0].info.name == "Listed" && (*l)[0].info.playerCount == 2;
  };
  ASSERT_TRUE(Until(listedWithTwo));

  int sent = 0;
  auto eventsArrive = [&] {
    const int n = ++sent;
    sim.FindDevice("A")->Run([&] { a.RaiseEvent(7, NetTable{{"n", n}}, RaiseEventOptions{}, true); });
    const std::string expected = "Event 7 from " + std::to_string(a.localActorNumber()) + " {n:" + std::to_string(n) + "}";
    return Until([&] {
      auto& t = TraceOf("B");
      return std::find(t.begin(), t.end(), expected) != t.end();
    });
  };
  redis.Stop();
  ASSERT_TRUE(Until([&] { return server.Output().find("directory: unreachable, retrying") != std::string::npos; }))
      << server.Output();
  EXPECT_TRUE(eventsArrive());
  EXPECT_TRUE(b.inRoom() && a.inRoom());

  ASSERT_TRUE(redis.Start()) << redis.reason();  // same port, nothing in it
  EXPECT_TRUE(Until(listedWithTwo));
  EXPECT_TRUE(Until([&] { return server.Output().find("directory: reachable again") != std::string::npos; }))
      << server.Output();
  EXPECT_TRUE(eventsArrive());
  EXPECT_TRUE(server.running());
  server.Stop();
  EXPECT_EQ(server.exitStatus(), 0) << server.Output();
}

// One lobby across servers: a client in the lobby of one server sees the
// rooms of another (with that server's address) and finds a friend who
// plays there, both through the directory the servers share.
TEST_F(RoomServerProcessTest, ALobbyListsOtherServersRoomsAndFindsFriendsPlayingThere) {
#ifdef KELT_ROOM_SERVER_EXE
  RedisInstance redis;
  if (!redis.Start()) GTEST_SKIP() << "no Redis for the directory: " << redis.reason();
  const std::string directory = "127.0.0.1:" + std::to_string(redis.port());
  ASSERT_TRUE(StartServer({"--directory", directory, "--heartbeat", "0.2"})) << server.Output();
  ChildProcess south;
  uint16_t southPort = StartAnotherServer(south, directory, "south.log");
  ASSERT_NE(southPort, 0) << south.Output();

  NetworkClient& a = Add("A");  // on this fixture's server
  UdpConnector toSouth("127.0.0.1", southPort);
  NetworkClient& l = toSouth.Attach(sim.AddDevice("L"));
  l.SetNickName("L");
  recorders.push_back(std::make_unique<Recorder>("L"));
  l.AddListener(*recorders.back());
  auto until = [&](const std::function<bool()>& pred) {
    return WaitFor([&] {
      connector->Pump(2);
      toSouth.Pump(2);
      sim.Step();
      return pred();
    }, 10);
  };
  ASSERT_TRUE(a.ConnectUsingSettings());
  ASSERT_TRUE(l.ConnectUsingSettings());
  ASSERT_TRUE(until([&] { return a.state() == ClientState::ConnectedToMaster && l.state() == ClientState::ConnectedToMaster; }));
  ASSERT_TRUE(a.CreateRoom("North", {}));
  ASSERT_TRUE(until([&] { return a.inRoom(); }));
  ASSERT_TRUE(l.JoinLobby());
  auto north = [&]() -> const RoomInfo* {
    for (const RoomInfo& r : l.cachedRoomList())
      if (r.name == "North") return &r;
    return nullptr;
  };
  ASSERT_TRUE(until([&] { return north() != nullptr; })) << south.Output();
  EXPECT_EQ(north()->serverAddress, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(north()->playerCount, 1);
  // The lobby's statistics count both servers: A playing in North there, L in this lobby.
  auto stats = [&] {
    const LobbyStatistics& s = l.lobbyStatistics();
    return std::to_string(s.rooms) + " " + std::to_string(s.playersOnline) + " " + std::to_string(s.playersInRooms) +
           " " + std::to_string(s.playersInLobby);
  };
  EXPECT_TRUE(until([&] { return stats() == "1 2 1 1"; })) << stats();

  // The friend query is answered from the directory once the server has
  // looked the id up (at its next heartbeat); the client asks again as a
  // friend list does.
  const std::string wanted = "Friend " + a.userId() + " online North";
  ASSERT_TRUE(until([&] {
    sim.FindDevice("L")->Run([&] { l.FindFriends({a.userId()}); });
    auto& t = TraceOf("L");
    return std::find(t.begin(), t.end(), wanted) != t.end();
  }));

  // The room goes with its last member: the other lobby drops it.
  sim.FindDevice("A")->Run([&] { a.LeaveRoom(); });
  EXPECT_TRUE(until([&] { return north() == nullptr; }));
  south.Stop();
  EXPECT_EQ(south.exitStatus(), 0) << south.Output();
#endif
}

// A client of one server joins a room another server lists in the shared
// directory: it moves there and plays with that room's members; a room whose
// server does not answer is refused, and the client stays home.
TEST_F(RoomServerProcessTest, AClientJoinsARoomOfAnotherServerAndPlaysThere) {
#ifdef KELT_ROOM_SERVER_EXE
  RedisInstance redis;
  if (!redis.Start()) GTEST_SKIP() << "no Redis for the directory: " << redis.reason();
  const std::string directory = "127.0.0.1:" + std::to_string(redis.port());
  ASSERT_TRUE(StartServer({"--directory", directory, "--heartbeat", "0.2"})) << server.Output();
  ChildProcess south;
  uint16_t southPort = StartAnotherServer(south, directory, "south.log");
  ASSERT_NE(southPort, 0) << south.Output();

  // A "server" that holds its port and never answers, listed in the directory.
  int silent = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&sa), len), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  const std::string silentAddress = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  RoomDirectorySettings ds;
  ds.port = static_cast<uint16_t>(redis.port());
  ds.timeToLiveMs = 120000;
  RoomDirectory fake(ds);
  ListedRoom nowhere;
  nowhere.appKey = "1.0|eu";
  nowhere.info.name = "Nowhere";
  nowhere.info.maxPlayers = 8;
  ASSERT_TRUE(fake.Publish(silentAddress, {nowhere}, {}));

  NetworkClient& a = Add("A");  // on this fixture's server
  UdpConnector toSouth("127.0.0.1", southPort);
  auto lobbyClient = [&](const std::string& name) -> NetworkClient& {
    NetworkClient& c = toSouth.Attach(sim.AddDevice(name));
    c.SetNickName(name);
    recorders.push_back(std::make_unique<Recorder>(name));
    c.AddListener(*recorders.back());
    return c;
  };
  NetworkClient& l = lobbyClient("L");
  NetworkClient& m = lobbyClient("M");
  auto until = [&](const std::function<bool()>& pred, double seconds = 10) {
    return WaitFor([&] {
      connector->Pump(2);
      toSouth.Pump(2);
      sim.Step();
      return pred();
    }, seconds);
  };
  auto lists = [](NetworkClient& c, const std::string& room) {
    for (const RoomInfo& r : c.cachedRoomList())
      if (r.name == room) return true;
    return false;
  };
  auto saw = [](const std::string& device, const std::string& what) {
    auto& t = TraceOf(device);
    return std::find(t.begin(), t.end(), what) != t.end();
  };
  ASSERT_TRUE(a.ConnectUsingSettings());
  ASSERT_TRUE(l.ConnectUsingSettings());
  ASSERT_TRUE(m.ConnectUsingSettings());
  ASSERT_TRUE(until([&] {
    return a.state() == ClientState::ConnectedToMaster && l.state() == ClientState::ConnectedToMaster &&
           m.state() == ClientState::ConnectedToMaster;
  }));
  ASSERT_TRUE(a.CreateRoom("North", {}));
  ASSERT_TRUE(until([&] { return a.inRoom(); }));
  ASSERT_TRUE(l.JoinLobby());
  ASSERT_TRUE(m.JoinLobby());
  ASSERT_TRUE(until([&] { return lists(l, "North") && lists(m, "Nowhere"); })) << south.Output();

  ASSERT_TRUE(l.JoinRoom("North"));
  ASSERT_TRUE(until([&] { return l.inRoom() && a.playerList().size() == 2; })) << ::testing::PrintToString(TraceOf("L"));
  sim.FindDevice("L")->Run([&] { l.RaiseEvent(7, NetTable{{"n", 1}}, RaiseEventOptions{}, true); });
  sim.FindDevice("A")->Run([&] { a.RaiseEvent(8, NetTable{{"n", 2}}, RaiseEventOptions{}, true); });
  const std::string fromL = "Event 7 from " + std::to_string(l.localActorNumber()) + " {n:1}";
  const std::string fromA = "Event 8 from " + std::to_string(a.localActorNumber()) + " {n:2}";
  ASSERT_TRUE(until([&] { return saw("A", fromL) && saw("L", fromA); }));

  // The silent server: refused within the connect time-out, M still in south's lobby's reach.
  ASSERT_TRUE(m.JoinRoom("Nowhere"));
  ASSERT_TRUE(until([&] { return m.state() != ClientState::Joining; }, 20));
  EXPECT_TRUE(saw("M", "JoinFailed " + std::to_string(int(NetError::ServerUnreachable))))
      << ::testing::PrintToString(TraceOf("M"));
  ASSERT_TRUE(m.JoinLobby());
  ASSERT_TRUE(until([&] { return m.inLobby() && lists(m, "North"); }));
  close(silent);

  // L leaves and is on north's lobby, which lists the same rooms.
  sim.FindDevice("L")->Run([&] { l.LeaveRoom(); });
  ASSERT_TRUE(until([&] { return l.state() == ClientState::ConnectedToMaster; }));
  ASSERT_TRUE(l.JoinLobby());
  EXPECT_TRUE(until([&] { return l.inLobby() && lists(l, "North") && lists(l, "Nowhere"); }));
  south.Stop();
  EXPECT_EQ(south.exitStatus(), 0) << south.Output();
#endif
}

TEST_F(RoomServerProcessTest, AMatchPlaysOnARoomServerOfItsOwn) {
#ifndef KELT_MATCH_EXE
  GTEST_SKIP() << "kelt-match is not part of this build";
#else
  ASSERT_TRUE(StartServer()) << server.Output();
  ChildProcess match;
  ASSERT_TRUE(match.Start({KELT_MATCH_EXE, "--server", "127.0.0.1:" + std::to_string(port), "--players", "3", "--mode",
                           "FFA", "--goal", "2", "--round-seconds", "12", "--seed", "4"},
                          dir.File("match.log")));
  ASSERT_TRUE(WaitFor([&] { return !match.running(); }, 50)) << match.Output();
  const std::string out = match.Output();
  // Finished (0) or the clock ran out first (3); never an error or a set-up failure.
  EXPECT_TRUE(match.exitStatus() == 0 || match.exitStatus() == 3) << out;
  EXPECT_NE(out.find("errors logged: 0"), std::string::npos) << out;
#endif
}

// kelt-match --processes: the first member here, every other in a
// kelt-client process of its own, all on one room server.
TEST_F(RoomServerProcessTest, AMatchPlaysWithEveryDeviceInAProcessOfItsOwn) {
#ifndef KELT_MATCH_EXE
  GTEST_SKIP() << "kelt-match is not part of this build";
#else
  ASSERT_TRUE(StartServer()) << server.Output();
  ChildProcess match;
  ASSERT_TRUE(match.Start({KELT_MATCH_EXE, "--server", "127.0.0.1:" + std::to_string(port), "--processes", "--players",
                           "2", "--bots", "1", "--mode", "FFA", "--goal", "2", "--round-seconds", "12", "--seed", "4"},
                          dir.File("match.log")));
  ASSERT_TRUE(WaitFor([&] { return !match.running(); }, 90)) << match.Output();
  const std::string out = match.Output();
  EXPECT_TRUE(match.exitStatus() == 0 || match.exitStatus() == 3) << out;
  EXPECT_NE(out.find("errors logged: 0"), std::string::npos) << out;
  EXPECT_NE(out.find("Player2 errors logged: 0"), std::string::npos) << out;  // the other process's own line
  EXPECT_NE(out.find("Player2"), out.rfind("Player2 errors logged")) << out;  // and in the results table
  EXPECT_NE(out.find("\nBOT "), std::string::npos) << out;                      // the bots played too
  // The other process's shots reach the table (its last count may still be on its way).
  std::smatch own, row;
  ASSERT_TRUE(std::regex_search(out, own, std::regex("Player2: kills -?[0-9]+ deaths [0-9]+ score -?[0-9]+ shots ([0-9]+)")))
      << out;
  ASSERT_TRUE(std::regex_search(out, row, std::regex("\nPlayer2 +[^ ]+ +-?[0-9]+ +[0-9]+ +-?[0-9]+ +([0-9]+) +([0-9]+)")))
      << out;
  const int shotsThere = std::stoi(own[1]), shotsHere = std::stoi(row[1]);
  EXPECT_LE(shotsHere, shotsThere) << out;
  if (shotsThere > 0) {
    EXPECT_GT(shotsHere, 0) << out;
  }
#endif
}

}  // namespace
}  // namespace kelt_net_test

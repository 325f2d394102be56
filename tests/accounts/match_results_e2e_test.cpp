// A room server reporting its matches to the account server, end to end:
// the account server here, kelt-room-server as its own process, the
// players' devices here reaching it over loopback UDP with their sessions.
// Another process runs in real time, so the waits are bounded real-time
// waits on what the account server holds.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/child_process.h"
#include "platform/net/udp_transport.h"
#include "server_fixture.h"

namespace Kelt {
namespace {

using namespace kelt_test;

constexpr const char* kRoomServersSecret = "servers-only-secret-91ab";

TEST(MatchResultsEndToEnd, ARoomServerCreditsItsSignedInMembersAtTheRoundsEnd) {
#ifndef KELT_ROOM_SERVER_EXE
  GTEST_SKIP() << "kelt-room-server is not part of this build";
#else
  auto config = TestConfig();
  config.resultsSecret = kRoomServersSecret;
  config.clientResults = false;  // nothing but the room server writes these totals
  InProcessServer accounts{config};
  auto& svc = accounts.service();
  auto signIn = [&](const std::string& name) {
    AccountServer::Form reg;
    for (auto [k, v] : std::initializer_list<std::pair<const char*, std::string>>{
             {"name", name}, {"nick", name + "_n"}, {"password", "pass1"}, {"email", "none"}, {"emailVerification", "1"},
             {"hash", qn_DataBaseUtils::RequestHash(name + "pass1", kSecret)}})
      reg.Add(k, v);
    EXPECT_EQ(svc.Handle("qn_Register", reg, "10.0.0.1").body, "success");
    AccountServer::Form login;
    login.Add("name", name);
    login.Add("password", "pass1");
    auto f = SplitText(svc.Handle("qn_Login", login, "10.0.0.1").body, '|');
    EXPECT_EQ(f.size(), 16u);
    return f.size() > 12 ? f[12] : std::string();
  };
  const std::string alice = signIn("alice"), bob = signIn("bobby");

  TempDir dir{"kelt-results"};
  std::ofstream(dir.File("secret")) << kRoomServersSecret << "\n";
  ChildProcess room;
  ASSERT_TRUE(room.Start({KELT_ROOM_SERVER_EXE, "--bind", "127.0.0.1", "--port", "0", "--region", "eu",
                          "--account-host", accounts.HostPath(), "--results-secret-file", dir.File("secret"),
                          "--server-name", "test-room"},
                         dir.File("room.log")));
  uint16_t port = 0;
  std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+) region eu");
  ASSERT_TRUE(WaitFor([&] {
    std::smatch m;
    std::string out = room.Output();
    if (!std::regex_search(out, m, listening)) return !room.running();
    port = static_cast<uint16_t>(std::stoi(m[1]));
    return true;
  }, 10));
  ASSERT_NE(port, 0) << room.Output();

  Simulation sim{5};
  UdpConnector connector("127.0.0.1", port);
  connector.SetPaced(true);  // the devices keep the room server's (real) time
  auto join = [&](const char* name, const std::string& session) -> NetworkClient& {
    NetworkClient& c = connector.Attach(sim.AddDevice(name));
    c.SetNickName(name);
    c.settings().authToken = session;
    c.ConnectUsingSettings();
    return c;
  };
  auto until = [&](const std::function<bool()>& pred, double seconds = 10) {
    return WaitFor([&] {
      connector.Pump(5);
      sim.Step();
      return pred();
    }, seconds);
  };
  NetworkClient& a = join("Alice", alice);
  NetworkClient& b = join("Bob", bob);
  NetworkClient& g = join("Guest", "");
  ASSERT_TRUE(until([&] {
    return a.state() == ClientState::ConnectedToMaster && b.state() == ClientState::ConnectedToMaster &&
           g.state() == ClientState::ConnectedToMaster;
  })) << room.Output();
  EXPECT_EQ(a.userId(), "alice_n");  // the account's nick, from its session
  ASSERT_TRUE(a.CreateRoom("Arena", {}));
  ASSERT_TRUE(until([&] { return a.inRoom(); }));
  ASSERT_TRUE(b.JoinRoom("Arena"));
  ASSERT_TRUE(g.JoinRoom("Arena"));
  ASSERT_TRUE(until([&] { return b.inRoom() && g.inRoom() && a.playerList().size() == 3; }));

  // A three-second team round on the room's clock; team 1 (Alice's) wins.
  sim.FindDevice("Alice")->Run([&] {
    a.SetRoomProperties(NetTable{{"rGm", "TDM"}, {"rTr", 3}, {"rTs", 1}, {"RoomTime", static_cast<float>(a.time())},
                                 {"rTs1", 4}, {"rTs2", 1}});
    a.SetLocalPlayerProperties(NetTable{{"Team", "Team1"}, {"Kills", 4}, {"Deaths", 1}, {"Score", 200}});
  });
  sim.FindDevice("Bob")->Run(
      [&] { b.SetLocalPlayerProperties(NetTable{{"Team", "Team2"}, {"Kills", 1}, {"Deaths", 4}, {"Score", 50}}); });
  sim.FindDevice("Guest")->Run(
      [&] { g.SetLocalPlayerProperties(NetTable{{"Team", "Team2"}, {"Kills", 0}, {"Deaths", 0}, {"Score", 0}}); });

  auto credited = [&] {
    auto x = accounts.store().FindByName("alice");
    auto y = accounts.store().FindByName("bobby");
    return x && y && x->kills > 0 && y->kills > 0;
  };
  ASSERT_TRUE(until(credited, 20)) << room.Output();
  auto x = accounts.store().FindByName("alice"), y = accounts.store().FindByName("bobby");
  EXPECT_EQ(x->kills, 4);
  EXPECT_EQ(x->deaths, 1);
  EXPECT_GE(x->playTime, 3);
  EXPECT_EQ(x->score, 200 + 3 * x->playTime + 100);  // the game's rewards: 3 a second, 100 for the win
  EXPECT_EQ(y->kills, 1);
  EXPECT_EQ(y->score, 50 + 3 * y->playTime);

  room.Stop();
  EXPECT_EQ(room.exitStatus(), 0) << room.Output();
  EXPECT_EQ(room.Output().find(kRoomServersSecret), std::string::npos);
#endif
}

}  // namespace
}  // namespace Kelt

// A room on a room server behind a bad network: every client's datagrams
// pass a proxy that loses 10 % of them either way and delays them by
// 100 ms plus up to 30 ms. Reliable traffic all arrives in order, streams
// stay sequenced, and when the master's machine dies the room goes on with
// a new master. The sockets and the proxy run in real time, so the two
// simulations are stepped by the wall clock and every wait is bounded.
#include "common/udp_fault_proxy.h"
#include "net_fixture.h"

#include <chrono>
#include <thread>

namespace kelt_net_test {
namespace {

using kelt_test::UdpFaultProxy;
using kelt_test::UdpFaults;

class UdpFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Traces().clear();
    UdpRoomServerSettings s;
    s.bindAddress = "127.0.0.1";
    // A loaded machine can stall this process for seconds, and a stall
    // silences every member at once: long enough that only a real cut counts.
    s.peerTimeoutMs = 6000;
    server = std::make_unique<UdpRoomServer>(serverSim, cloud, s);
    ASSERT_TRUE(server->ok());
  }
  // The recorders go before the devices.
  void TearDown() override {
    for (auto& m : members) m->client->RemoveListener(*m->rec);
  }

  struct Member {
    std::unique_ptr<UdpFaultProxy> proxy;
    std::unique_ptr<UdpConnector> connector;
    Device* device = nullptr;
    NetworkClient* client = nullptr;
    std::unique_ptr<Recorder> rec;
    std::vector<std::string>& trace() { return TraceOf(device->name()); }
  };

  Member& Add(const std::string& name) {
    auto m = std::make_unique<Member>();
    m->proxy = std::make_unique<UdpFaultProxy>(server->port(), UdpFaults{0.1, 0.03, 0.1}, members.size() + 1);
    m->connector = std::make_unique<UdpConnector>("127.0.0.1", m->proxy->port());
    clientSim.AddService(*m->connector);
    m->device = &clientSim.AddDevice(name);
    m->client = &m->connector->Attach(*m->device);
    m->client->SetNickName(name);
    m->rec = std::make_unique<Recorder>(name);
    m->client->AddListener(*m->rec);
    members.push_back(std::move(m));
    return *members.back();
  }

  // Steps both sides by the wall clock until pred holds; false after `seconds`.
  bool Until(const std::function<bool()>& pred, double seconds = 20) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    while (!pred()) {
      double wall = std::chrono::duration<double>(Clock::now() - start).count();
      if (wall > seconds) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      double now = std::chrono::duration<double>(Clock::now() - epoch).count();
      if (now > serverSim.now()) serverSim.Step(now - serverSim.now());
      if (now > clientSim.now()) clientSim.Step(now - clientSim.now());
    }
    return true;
  }
  void RunFor(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Until([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 1);
  }
  static size_t Count(const std::vector<std::string>& t, const std::string& prefix) {
    size_t n = 0;
    for (auto& s : t) n += s.rfind(prefix, 0) == 0;
    return n;
  }

  Simulation serverSim{11}, clientSim{12};
  NetworkCloud cloud{serverSim};
  std::unique_ptr<UdpRoomServer> server;
  std::vector<std::unique_ptr<Member>> members;
  const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
};

TEST_F(UdpFaultTest, RoomGoesOnThroughLossDelayAndTheMastersDeath) {
  Member& a = Add("A");
  Member& b = Add("B");
  Member& c = Add("C");
  for (Member* m : {&a, &b, &c}) ASSERT_TRUE(m->client->ConnectUsingSettings());
  ASSERT_TRUE(Until([&] {
    return a.client->state() == ClientState::ConnectedToMaster && b.client->state() == ClientState::ConnectedToMaster &&
           c.client->state() == ClientState::ConnectedToMaster;
  }));
  ASSERT_TRUE(a.client->CreateRoom("R", {}));
  ASSERT_TRUE(Until([&] { return a.client->inRoom(); }));
  // One join at a time: the service numbers members in the order their
  // joins arrive, and the checks below name B as actor 2.
  ASSERT_TRUE(b.client->JoinRoom("R"));
  ASSERT_TRUE(Until([&] { return b.client->inRoom(); }));
  ASSERT_TRUE(c.client->JoinRoom("R"));
  ASSERT_TRUE(Until([&] { return b.client->inRoom() && c.client->inRoom() && a.client->playerList().size() == 3; }));
  ASSERT_EQ(b.client->localActorNumber(), 2);

  // B sends 30 reliable and 30 unreliable events, one pair a frame.
  for (auto* m : {&a, &b, &c}) m->trace().clear();
  int sent = 0;
  ASSERT_TRUE(Until([&] {
    if (sent < 30) {
      DeviceScope scope(*b.device);
      b.client->RaiseEvent(1, NetTable{{"n", sent}}, RaiseEventOptions{}, true);
      b.client->RaiseEvent(2, NetTable{{"n", sent}}, RaiseEventOptions{}, false);
      sent++;
    }
    return Count(c.trace(), "Event 1 ") == 30;
  }));
  RunFor(0.5);  // the last unreliable ones, if they made it
  std::vector<std::string> reliable, unreliable;
  for (auto& s : c.trace()) {
    if (s.rfind("Event 1 ", 0) == 0) reliable.push_back(s);
    if (s.rfind("Event 2 ", 0) == 0) unreliable.push_back(s);
  }
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(reliable[i], "Event 1 from 2 {n:" + std::to_string(i) + "}");
  // Unreliable ones may be lost, but never come twice or out of order.
  int last = -1;
  for (auto& s : unreliable) {
    int n = std::stoi(s.substr(s.find("{n:") + 3));
    EXPECT_GT(n, last) << s;
    last = n;
  }
  EXPECT_GT(a.proxy->lost() + b.proxy->lost() + c.proxy->lost(), 0u);

  // A's machine dies: nothing more of it reaches the server, which notices
  // the silence; B (the next actor) is the master and the room goes on.
  a.proxy->Cut();
  ASSERT_TRUE(Until([&] { return b.client->isMasterClient() && c.client->playerList().size() == 2; }, 40));
  EXPECT_EQ(Count(c.trace(), "Master 2"), 1u);
  {
    DeviceScope scope(*b.device);
    b.client->RaiseEvent(3, NetTable{{"after", true}}, RaiseEventOptions{}, true);
  }
  ASSERT_TRUE(Until([&] { return Count(c.trace(), "Event 3 from 2") == 1; }));
}

}  // namespace
}  // namespace kelt_net_test

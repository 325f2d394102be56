// The room service over loopback UDP: a room server (the cloud behind
// UdpRoomServer) and its clients (one UdpConnector) in one process, each
// side in its own simulation so the server's share of the time is measured
// apart.
//
// BM_UdpRoundTrip: one member alone in a room raises a reliable event to
// everyone, itself included, and waits until it is back: the round trip
// through both sockets, the server and the client's dispatch.
//
// BM_UdpRooms/N: N rooms of 16 members, every member streaming one
// observed view at the send rate (10 per second), one frame of 1/60 s per
// iteration. Reports the server's CPU per room and frame, the bytes per
// member and second through the server's socket, the messages through it
// per second of real time, and the round trip under that load.

#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"
#include "platform/net/network.h"
#include "platform/net/network_cloud.h"
#include "platform/net/udp_transport.h"
#include "support/support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>

using namespace Kelt;

namespace {

constexpr int kMembers = 16;

class Streamer : public Component, public NetworkObserved {
 public:
  void OnNetworkSerialize(NetStream& s, const NetMessageInfo&) override {
    if (s.isWriting()) {
      s.SendNext(transform().position());
      s.SendNext(transform().rotation());
      s.SendNext(int32_t(1));
      s.SendNext(true);
    } else {
      NetValue v;
      while (s.ReceiveNext(v)) {}
    }
  }
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Loopback {
  Simulation serverSim{1}, clientSim{2};
  NetworkCloud cloud{serverSim};
  std::unique_ptr<UdpRoomServer> server;
  std::unique_ptr<UdpConnector> connector;
  double serverSeconds = 0;
  std::map<const NetworkClient*, Device*> deviceOf;

  explicit Loopback(size_t links) {
    UdpRoomServerSettings s;
    s.bindAddress = "127.0.0.1";
    server = std::make_unique<UdpRoomServer>(serverSim, cloud, s);
    connector = std::make_unique<UdpConnector>("127.0.0.1", server->port(), links);
    clientSim.AddService(*connector);
  }
  void Step() {
    double t0 = Now();
    serverSim.Step();
    serverSeconds += Now() - t0;
    clientSim.Step();
  }
  bool Until(const std::function<bool()>& done, int steps = 20000) {
    for (int i = 0; i < steps; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }
  NetworkClient& Add(const std::string& name) {
    Device& d = clientSim.AddDevice(name);
    NetworkClient& c = connector->Attach(d);
    c.SetNickName(name);
    c.ConnectUsingSettings();
    deviceOf[&c] = &d;
    return c;
  }
};

// One reliable event out and back; false when it did not come back.
bool RoundTrip(Loopback& net, NetworkClient& c, Device& d, int& received) {
  int before = received;
  {
    DeviceScope scope(d);
    c.RaiseEvent(9, NetValue(), RaiseEventOptions{ReceiverGroup::All, {}}, true);
  }
  return net.Until([&] { return received > before; });
}

void BM_UdpRoundTrip(benchmark::State& state) {
  Loopback net(4);
  NetworkClient& c = net.Add("solo");
  Device& d = *net.clientSim.devices().back();
  int received = 0;
  c.AddEventCallback([&](const NetEvent& e) {
    if (e.code == 9) received++;
  });
  if (!net.Until([&] { return c.state() == ClientState::ConnectedToMaster; })) return state.SkipWithError("no connection");
  c.CreateRoom("solo", RoomOptions{});
  if (!net.Until([&] { return c.inRoom(); })) return state.SkipWithError("no room");
  for (auto _ : state)
    if (!RoundTrip(net, c, d, received)) return state.SkipWithError("the event did not come back");
}
BENCHMARK(BM_UdpRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_UdpRooms(benchmark::State& state) {
  const int rooms = static_cast<int>(state.range(0));
  Loopback net(static_cast<size_t>(rooms * kMembers + 8));
  std::vector<std::vector<NetworkClient*>> members(rooms);
  for (int r = 0; r < rooms; ++r)
    for (int m = 0; m < kMembers; ++m) members[r].push_back(&net.Add("R" + std::to_string(r) + "M" + std::to_string(m)));
  auto all = [&](auto pred) {
    for (auto& room : members)
      for (NetworkClient* c : room)
        if (!pred(*c)) return false;
    return true;
  };
  if (!net.Until([&] { return all([](NetworkClient& c) { return c.state() == ClientState::ConnectedToMaster; }); }))
    return state.SkipWithError("members did not connect");
  for (int r = 0; r < rooms; ++r) members[r][0]->CreateRoom("room" + std::to_string(r), RoomOptions{});
  if (!net.Until([&] {
        for (auto& room : members)
          if (!room[0]->inRoom()) return false;
        return true;
      }))
    return state.SkipWithError("rooms were not created");
  for (int r = 0; r < rooms; ++r)
    for (int m = 1; m < kMembers; ++m) members[r][m]->JoinRoom("room" + std::to_string(r));
  if (!net.Until([&] { return all([](NetworkClient& c) { return c.inRoom(); }); })) return state.SkipWithError("joins failed");

  // One streamed view per member, known to the whole room.
  std::vector<NetworkView*> views;
  for (int r = 0; r < rooms; ++r) {
    std::vector<NetworkView*> own;
    for (NetworkClient* c : members[r]) {
      DeviceScope scope(*net.deviceOf[c]);
      GameObject& go = GameObject::Create("Player");
      auto& view = go.AddComponent<NetworkView>();
      auto& s = go.AddComponent<Streamer>();
      view.AddObserved(s, s);
      view.SetNetworkIdentity(c->localActorNumber() * NetworkView::kViewIdsPerActor + 900, c->localActorNumber(),
                              c->localActorNumber(), {});
      own.push_back(&view);
    }
    for (NetworkClient* c : members[r]) {
      DeviceScope scope(*net.deviceOf[c]);
      for (NetworkView* v : own) {
        if (&v->gameObject().device() == net.deviceOf[c]) continue;
        GameObject& go = GameObject::Create("Remote");
        auto& view = go.AddComponent<NetworkView>();
        auto& s = go.AddComponent<Streamer>();
        view.AddObserved(s, s);
        view.SetNetworkIdentity(v->viewID, v->ownerActorNr(), v->creatorActorNr(), {});
      }
    }
    views.insert(views.end(), own.begin(), own.end());
  }
  int received = 0;
  NetworkClient& probe = *members[0][0];
  probe.AddEventCallback([&](const NetEvent& e) {
    if (e.code == 9) received++;
  });
  for (int i = 0; i < 120; ++i) net.Step();

  const UdpTransportStats startStats = net.server->stats();
  net.serverSeconds = 0;
  double roundTrips = 0, roundTripSeconds = 0;
  int frame = 0;
  double wall0 = Now();
  for (auto _ : state) {
    for (NetworkView* v : views) {
      Transform& t = v->transform();
      t.SetPosition(t.position() + Vector3(0.05f, 0, 0.02f));
    }
    // Now and then, a round trip through the loaded server.
    if (++frame % 30 == 0) {
      double t0 = Now();
      if (RoundTrip(net, probe, *net.deviceOf[&probe], received)) {
        roundTrips++;
        roundTripSeconds += Now() - t0;
      }
    } else {
      net.Step();
    }
  }
  const double wall = Now() - wall0;
  const UdpTransportStats& s = net.server->stats();
  const double bytes = static_cast<double>(s.bytesSent - startStats.bytesSent + s.bytesReceived - startStats.bytesReceived);
  const double msgs = static_cast<double>(s.messagesSent - startStats.messagesSent + s.messagesReceived -
                                          startStats.messagesReceived);
  const double simSeconds = frame / 60.0;
  state.counters["server_us_per_room_frame"] = frame ? net.serverSeconds * 1e6 / frame / rooms : 0;
  state.counters["server_cpu_share_per_room"] = simSeconds > 0 ? net.serverSeconds / simSeconds / rooms : 0;
  state.counters["bytes_per_member_s"] = simSeconds > 0 ? bytes / simSeconds / (rooms * kMembers) : 0;
  state.counters["msgs_per_s"] = wall > 0 ? msgs / wall : 0;
  state.counters["bytes_per_msg"] = msgs > 0 ? bytes / msgs : 0;
  state.counters["round_trip_us"] = roundTrips > 0 ? roundTripSeconds * 1e6 / roundTrips : 0;
}
BENCHMARK(BM_UdpRooms)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);
// The full load (100 rooms, 1600 client devices in this process) on request:
// KELT_UDP_LOAD=1 bench_udp --benchmark_filter=BM_UdpRooms/100
[[maybe_unused]] const bool kFullLoad = std::getenv("KELT_UDP_LOAD") &&
                       benchmark::RegisterBenchmark("BM_UdpRooms", BM_UdpRooms)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

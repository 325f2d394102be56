// A 16-member room on the in-process service: every member streams one
// observed view at the send rate, and every second each member adds a burst
// of remote calls and events. Reports messages through the service per
// second (of virtual traffic processed per second of real time) and the
// mean size of a message.

#include "platform/net/network.h"
#include "platform/net/network_cloud.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <benchmark/benchmark.h>

using namespace Kelt;

namespace {

class Streamer : public Component, public NetworkObserved {
 public:
  void OnNetworkSerialize(NetStream& s, const NetMessageInfo&) override {
    if (s.isWriting()) {
      Vector3 p = transform().position();
      s.SendNext(p);
      s.SendNext(transform().rotation());
      s.SendNext(p + Vector3(0, 1.6f, 0));
      s.SendNext(Quat::identity);
      s.SendNext(int32_t(1));
      s.SendNext(true);
      s.SendNext(int32_t(3));
      s.SendNext(int32_t(0));
      s.SendNext(Vector3(1, 0, 0));
    } else {
      NetValue v;
      while (s.ReceiveNext(v)) {}
    }
  }
};

void BM_Room16(benchmark::State& state) {
  Simulation sim(7);
  NetworkCloud cloud(sim);
  std::vector<Device*> devs;
  for (int i = 0; i < 16; ++i) {
    Device& d = sim.AddDevice("M" + std::to_string(i));
    auto& c = cloud.Attach(d);
    c.SetNickName("M" + std::to_string(i));
    c.ConnectUsingSettings();
    devs.push_back(&d);
  }
  sim.RunFor(0.3);
  NetworkClient::Of(*devs[0]).CreateRoom("bench", RoomOptions{});
  sim.RunFor(0.3);
  for (int i = 1; i < 16; ++i) NetworkClient::Of(*devs[i]).JoinRoom("bench");
  sim.RunFor(0.5);
  std::vector<NetworkView*> views;
  for (Device* d : devs) {
    DeviceScope scope(*d);
    GameObject& go = GameObject::Create("Player");
    auto& view = go.AddComponent<NetworkView>();
    auto& s = go.AddComponent<Streamer>();
    view.AddObserved(s, s);
    view.AddRpc("FireSync", [](NetArgs, const NetMessageInfo&) {});
    // A hand-made networked object: take an id from the member's range.
    auto& c = NetworkClient::Of(*d);
    view.SetNetworkIdentity(c.localActorNumber() * NetworkView::kViewIdsPerActor + 900, c.localActorNumber(),
                            c.localActorNumber(), {});
    views.push_back(&view);
  }
  // Every member knows every view.
  for (Device* d : devs) {
    DeviceScope scope(*d);
    for (NetworkView* v : views) {
      if (&v->gameObject().device() == d) continue;
      GameObject& go = GameObject::Create("Remote");
      auto& view = go.AddComponent<NetworkView>();
      auto& s = go.AddComponent<Streamer>();
      view.AddObserved(s, s);
      view.AddRpc("FireSync", [](NetArgs, const NetMessageInfo&) {});
      view.SetNetworkIdentity(v->viewID, v->ownerActorNr(), v->creatorActorNr(), {});
    }
  }
  uint64_t startMsgs = cloud.stats().messagesIn + cloud.stats().messagesOut;
  uint64_t startBytes = cloud.stats().bytesIn + cloud.stats().bytesOut;
  double simSeconds = 0;
  int frame = 0;
  for (auto _ : state) {
    if (++frame % 60 == 0) {
      for (size_t i = 0; i < devs.size(); ++i) {
        DeviceScope scope(*devs[i]);
        for (int k = 0; k < 5; ++k) views[i]->RPC("FireSync", RpcTarget::Others, {int32_t(1), Vector3(1, 2, 3)});
        NetworkClient::Of(*devs[i]).RaiseEvent(106, NetTable{{"mt", 1}, {"killer", "M1"}}, RaiseEventOptions{ReceiverGroup::All, {}}, false);
      }
    }
    sim.Step(1.0 / 60.0);
    simSeconds += 1.0 / 60.0;
  }
  uint64_t msgs = cloud.stats().messagesIn + cloud.stats().messagesOut - startMsgs;
  uint64_t bytes = cloud.stats().bytesIn + cloud.stats().bytesOut - startBytes;
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(msgs), benchmark::Counter::kIsRate);
  state.counters["bytes_per_msg"] = msgs ? static_cast<double>(bytes) / msgs : 0;
  state.counters["virtual_msgs_per_s"] = simSeconds > 0 ? msgs / simSeconds : 0;
}
BENCHMARK(BM_Room16)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

// A 16-member room on the in-process service: every member streams one
// observed view at the send rate, and every second each member adds a burst
// of remote calls, an event and a write of its own properties. Reports
// messages through the service per second (of virtual traffic processed per
// second of real time), the mean size of a message and the heap allocations
// per frame of the whole room (service and members).
//
// The floor, BM_FloorCodec: the same messages in the same mix (per member
// and second: the streams at the send rate, five calls, one event, one
// property write), each
// encoded once and decoded once in a plain loop into reused buffers, with
// no service and no client: what a message costs at the least. As the
// service counts a message in (its sender encoded it) and each message out
// (its receiver decodes it), the floor counts an encoding and a decoding
// as two.

#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"
#include "platform/net/network.h"
#include "platform/net/network_cloud.h"
#include "platform/net/network_codec.h"
#include "support/support.h"

#include <benchmark/benchmark.h>

using namespace Kelt;

namespace {

constexpr int kMembers = 16;
constexpr int kSendRate = 10;  // the client's default
constexpr int kCallsPerSecond = 5;

// What a player's observed view sends, value by value.
constexpr size_t kStreamValues = 9;
template <class Send>
void StreamValues(const Vector3& p, const Quaternion& q, Send&& send) {
  send(p);
  send(q);
  send(p + Vector3(0, 1.6f, 0));
  send(Quat::identity);
  send(int32_t(1));
  send(true);
  send(int32_t(3));
  send(int32_t(0));
  send(Vector3(1, 0, 0));
}

class Streamer : public Component, public NetworkObserved {
 public:
  void OnNetworkSerialize(NetStream& s, const NetMessageInfo&) override {
    if (s.isWriting()) {
      StreamValues(transform().position(), transform().rotation(), [&](NetValue v) { s.SendNext(std::move(v)); });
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
  for (int i = 0; i < kMembers; ++i) {
    Device& d = sim.AddDevice("M" + std::to_string(i));
    auto& c = cloud.Attach(d);
    c.SetNickName("M" + std::to_string(i));
    c.ConnectUsingSettings();
    devs.push_back(&d);
  }
  sim.RunFor(0.3);
  NetworkClient::Of(*devs[0]).CreateRoom("bench", RoomOptions{});
  sim.RunFor(0.3);
  for (int i = 1; i < kMembers; ++i) NetworkClient::Of(*devs[i]).JoinRoom("bench");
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
  // The game builds its event's table (what that costs is the game's); the
  // allocations counted are the service's and the members' clients' alone.
  const NetValue killFeed(NetTable{{"mt", 1}, {"killer", "M1"}});
  const NetTable scoreProps{{"Kills", 3}, {"Score", 300}};  // what a kill writes
  int frame = 0;
  auto runFrame = [&] {
    if (++frame % 60 == 0) {
      for (size_t i = 0; i < devs.size(); ++i) {
        DeviceScope scope(*devs[i]);
        for (int k = 0; k < kCallsPerSecond; ++k)
          views[i]->RPC("FireSync", RpcTarget::Others, {int32_t(1), Vector3(1, 2, 3)});
        NetworkClient::Of(*devs[i]).RaiseEvent(106, killFeed, RaiseEventOptions{ReceiverGroup::All, {}}, false);
        NetworkClient::Of(*devs[i]).SetLocalPlayerProperties(scoreProps);
      }
    }
    // Everyone walks, so every stream carries new positions.
    for (NetworkView* v : views) {
      Transform& t = v->transform();
      t.SetPosition(t.position() + Vector3(0.05f, 0, 0.02f));
    }
    sim.Step(1.0 / 60.0);
  };
  // Steady state: first a whole cycle of the traffic (a burst every second,
  // the clients' clock syncs every five), so every pool has grown to its size.
  for (int i = 0; i < 6 * 60; ++i) runFrame();
  uint64_t startMsgs = cloud.stats().messagesIn + cloud.stats().messagesOut;
  uint64_t startBytes = cloud.stats().bytesIn + cloud.stats().bytesOut;
  double simSeconds = 0;
  KeltBench::AllocationCounter allocations;
  for (auto _ : state) {
    runFrame();
    simSeconds += 1.0 / 60.0;
  }
  allocations.Report(state, "allocs_per_frame");
  uint64_t msgs = cloud.stats().messagesIn + cloud.stats().messagesOut - startMsgs;
  uint64_t bytes = cloud.stats().bytesIn + cloud.stats().bytesOut - startBytes;
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(msgs), benchmark::Counter::kIsRate);
  state.counters["bytes_per_msg"] = msgs ? static_cast<double>(bytes) / msgs : 0;
  state.counters["virtual_msgs_per_s"] = simSeconds > 0 ? static_cast<double>(msgs) / simSeconds : 0;
  KeltBench::SetNsPerItem(state, "ns_per_msg",
                          state.iterations() ? static_cast<double>(msgs) / static_cast<double>(state.iterations()) : 0);
}
BENCHMARK(BM_Room16)->Unit(benchmark::kMicrosecond);

void BM_FloorCodec(benchmark::State& state) {
  using namespace netcodec;
  std::vector<uint8_t> buf;
  buf.reserve(1024);
  std::vector<NetValue> decoded;
  decoded.reserve(16);
  NetValue decodedEvent;
  NetTable decodedProps;
  const NetValue event(NetTable{{"mt", 1}, {"killer", "M1"}});
  const NetTable props{{"Kills", 3}, {"Score", 300}};
  const std::vector<NetValue> callArgs{int32_t(1), Vector3(1, 2, 3)};
  uint64_t messages = 0, bytes = 0, seq = 0;
  Vector3 position;
  auto decodeValues = [&](Reader& r) {
    decoded.resize(r.Count(1));
    for (size_t k = 0; k < decoded.size() && r.ok(); ++k) r.Value(decoded[k]);
  };
  auto done = [&](Reader& r) {
    benchmark::DoNotOptimize(r.ok());
    benchmark::DoNotOptimize(decoded.data());
    messages += 2;
    bytes += 2 * buf.size();
  };
  KeltBench::AllocationCounter allocations;
  for (auto _ : state) {
    for (int m = 0; m < kSendRate; ++m) {
      position = position + Vector3(0.3f, 0, 0.12f);
      buf.clear();
      Writer w(buf);
      w.U8(static_cast<uint8_t>(C2S::Stream));
      w.VarU(++seq);
      w.F64(static_cast<double>(seq) * 0.1);
      w.U8(1);
      w.VarI(1900);
      w.VarU(kStreamValues);
      StreamValues(position, Quat::identity, [&](const NetValue& v) { w.Value(v); });
      Reader r(buf);
      r.U8();
      r.VarU();
      r.F64();
      r.Count(2);
      r.I32();
      decodeValues(r);
      done(r);
    }
    for (int m = 0; m < kCallsPerSecond; ++m) {
      buf.clear();
      Writer w(buf);
      w.U8(static_cast<uint8_t>(C2S::Rpc));
      w.U8(1);
      w.VarI(0);
      w.VarI(1900);
      w.Str("FireSync");
      w.F64(static_cast<double>(seq) * 0.1);
      w.VarU(callArgs.size());
      for (const NetValue& v : callArgs) w.Value(v);
      Reader r(buf);
      r.U8();
      r.U8();
      r.VarI();
      r.I32();
      benchmark::DoNotOptimize(r.Str());
      r.F64();
      decodeValues(r);
      done(r);
    }
    buf.clear();
    Writer w(buf);
    w.U8(static_cast<uint8_t>(C2S::Event));
    w.U8(106);
    w.Value(event);
    Reader r(buf);
    r.U8();
    r.U8();
    r.Value(decodedEvent);
    done(r);
    buf.clear();
    Writer pw(buf);
    pw.U8(static_cast<uint8_t>(C2S::SetProperties));
    pw.VarI(1);
    pw.VarU(seq);
    pw.Table(props);
    pw.Bool(false);
    Reader pr(buf);
    pr.U8();
    pr.I32();
    pr.VarU();
    pr.TableInto(decodedProps);
    pr.Bool();
    done(pr);
  }
  allocations.Report(state, "allocs_per_iter");
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["bytes_per_msg"] = messages ? static_cast<double>(bytes) / static_cast<double>(messages) : 0;
  // The ratio report compares costs: time per message.
  KeltBench::SetNsPerItem(state, "ns_per_msg",
                          state.iterations() ? static_cast<double>(messages) / static_cast<double>(state.iterations()) : 0);
}
BENCHMARK(BM_FloorCodec)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return KeltBench::RunWithFloors(argc, argv, {{"BM_Room16", "BM_FloorCodec", "ns_per_msg"}});
}

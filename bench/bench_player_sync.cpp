// The player characters in a 16-member room, seen from one device:
// - a remote copy's frame (following the stream, body animation, the
//   third-person weapon, presentation) per copy;
// - the local player's frame including its physics step (controller
//   update and fixed step, its network component, the weapon bob);
// - one stream update: its bytes, and the owner's write plus the encoding,
//   the decoding and a copy's read;
// - world poses read through the character rig's deepest node (the head
//   target under the camera) beside the root's.
// Heap allocations per iteration are reported for each.
#include <benchmark/benchmark.h>

#include "support/room.h"
#include "support/support.h"

#include "platform/engine/device.h"
#include "platform/engine/scene.h"
#include "platform/net/network_codec.h"
#include "player/qn_FirstPersonController.h"
#include "player/qn_PlayerAnimations.h"
#include "player/qn_PlayerNetwork.h"
#include "weapons/qn_WeaponBob.h"

#include <vector>

using namespace Kelt;
using KeltBench::Room;

namespace {

Room& SixteenRunning() {
  static Room* room = [] {
    auto* r = new Room(16);
    for (auto& m : r->members) m.device->input().SetAxis("Vertical", 1.f);
    r->match.sim.RunFor(1.5);
    return r;
  }();
  return *room;
}

std::vector<qn_PlayerNetwork*> RemoteCopies(SimMember& viewer) {
  DeviceScope scope(*viewer.device);
  std::vector<qn_PlayerNetwork*> out;
  for (qn_PlayerNetwork* n : FindObjectsOfType<qn_PlayerNetwork>())
    if (!n->isMine()) out.push_back(n);
  return out;
}

void BM_RemoteCopyFrame(benchmark::State& state) {
  Room& room = SixteenRunning();
  SimMember& a = room.members[0];
  std::vector<qn_PlayerNetwork*> copies = RemoteCopies(a);
  std::vector<qn_PlayerAnimations*> bodies;
  for (auto* c : copies) bodies.push_back(c->m_PlayerAnimation.get());
  DeviceScope scope(*a.device);
  for (int i = 0; i < 100; ++i)
    for (size_t k = 0; k < copies.size(); ++k) {
      copies[k]->OnUpdate();
      if (bodies[k]) bodies[k]->OnUpdate();
    }
  KeltBench::AllocationCounter allocs;
  for (auto _ : state)
    for (size_t k = 0; k < copies.size(); ++k) {
      copies[k]->OnUpdate();
      if (bodies[k]) bodies[k]->OnUpdate();
    }
  allocs.Report(state);
  KeltBench::SetNsPerItem(state, "ns_per_copy", static_cast<double>(copies.size()));
  state.counters["copies"] = static_cast<double>(copies.size());
}
BENCHMARK(BM_RemoteCopyFrame);

void BM_LocalPlayerFrame(benchmark::State& state) {
  Room& room = SixteenRunning();
  SimMember& a = room.members[0];
  DeviceScope scope(*a.device);
  GameObject* me = qn_GameManager::Instance()->LocalPlayer.get();
  auto* controller = me->GetComponent<qn_FirstPersonController>();
  auto* sync = me->GetComponent<qn_PlayerNetwork>();
  auto* bob = me->GetComponentInChildren<qn_WeaponBob>();
  const auto step = [&] {
    controller->OnUpdate();
    controller->OnFixedUpdate();
    sync->OnUpdate();
    if (bob) {
      bob->OnUpdate();
      bob->OnFixedUpdate();
    }
  };
  for (int i = 0; i < 100; ++i) step();
  KeltBench::AllocationCounter allocs;
  for (auto _ : state) step();
  allocs.Report(state);
}
BENCHMARK(BM_LocalPlayerFrame);

void BM_StreamUpdate(benchmark::State& state) {
  Room& room = SixteenRunning();
  SimMember& a = room.members[0];
  SimMember& b = room.members[1];
  qn_PlayerNetwork* mine = a.On([] { return qn_GameManager::Instance()->LocalPlayer->GetComponent<qn_PlayerNetwork>(); });
  const int viewId = mine->networkView()->viewID;
  qn_PlayerNetwork* copy = b.On([&] { return b.client->FindView(viewId)->gameObject().GetComponent<qn_PlayerNetwork>(); });
  NetStream out, in;
  std::vector<uint8_t> bytes;
  bytes.reserve(256);
  const NetMessageInfo info{a.client->localActorNumber(), nullptr, 0.0, nullptr};
  size_t size = 0;
  const auto once = [&] {
    {
      DeviceScope scope(*a.device);
      out.ResetForWrite();
      mine->OnNetworkSerialize(out, info);
      bytes.clear();
      netcodec::Writer w(bytes);
      for (const NetValue& v : out.values()) w.Value(v);
    }
    size = bytes.size();
    DeviceScope scope(*b.device);
    netcodec::Reader r(bytes);
    in.values().clear();
    while (!r.atEnd() && r.ok()) {
      in.values().emplace_back();
      r.Value(in.values().back());
    }
    in.ResetForRead();
    copy->OnNetworkSerialize(in, info);
  };
  for (int i = 0; i < 100; ++i) once();
  KeltBench::AllocationCounter allocs;
  for (auto _ : state) once();
  allocs.Report(state);
  state.counters["bytes_per_update"] = static_cast<double>(size);
  state.counters["values"] = static_cast<double>(out.count());
}
BENCHMARK(BM_StreamUpdate);

// World poses are computed by walking the parents on every read.
void WorldPose(benchmark::State& state, bool deep) {
  Room& room = SixteenRunning();
  SimMember& a = room.members[0];
  DeviceScope scope(*a.device);
  qn_PlayerNetwork* mine = qn_GameManager::Instance()->LocalPlayer->GetComponent<qn_PlayerNetwork>();
  Transform* node = deep ? mine->HeadTarget.get() : &mine->transform();
  int depth = 0;
  for (Transform* t = node; t->parent(); t = t->parent()) ++depth;
  for (auto _ : state) {
    Vector3 p = node->position();
    Quaternion q = node->rotation();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(q);
  }
  state.counters["depth"] = depth;
}
void BM_WorldPoseRoot(benchmark::State& state) { WorldPose(state, false); }
void BM_WorldPoseHeadTarget(benchmark::State& state) { WorldPose(state, true); }
BENCHMARK(BM_WorldPoseRoot);
BENCHMARK(BM_WorldPoseHeadTarget);

}  // namespace
BENCHMARK_MAIN();

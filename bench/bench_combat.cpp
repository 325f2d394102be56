// Combat's hot paths in the larger map (Harbor):
// - a bullet's per-frame step at 64, 256 and 1,024 live bullets, beside the
//   floor: Bullet's own rayTest (its tree walk and ray/box test) over the
//   same segments, in a bare collision world of the map's boxes and meshes
//   only, one tree built by insertion. The scene world also holds the map's
//   trigger volumes (pads, ladders, kits, the sea), which its rays walk past,
//   and its queries walk the trees with their own box test;
// - one rifle shot and one 8-pellet shotgun shot end to end (fire-point ray,
//   pool, shot record, the encoded "FireSync" per bullet), with the
//   encoded call alone reported apart (the service allocates per message);
// - sustained fire in a 16-member room: time per device-frame and the bytes
//   of one "FireSync".
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include "support/bullet_floor.h"

#include "support/room.h"
#include "support/support.h"

#include "core/game_data.h"
#include "core/update_manager.h"
#include "match/qn_GameManager.h"
#include "match/qn_RoomMenu.h"
#include "match/sim_match.h"
#include "platform/engine/device.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"
#include "platform/physics/map.h"
#include "platform/physics/physics.h"
#include "player/qn_PlayerNetwork.h"
#include "weapons/qn_Bullet.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_GunManager.h"
#include "weapons/qn_ObjectPooling.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using namespace Kelt;
using KeltBench::Room;

namespace {

constexpr float kFrame = 1.f / 60.f;

// --- bullets in flight ---------------------------------------------------------

struct Segment {
  Vector3 from, to;
};

struct Flight {
  Simulation sim{3};
  Device* device = nullptr;
  std::vector<qn_Bullet*> bullets;
  std::vector<Segment> segments;  // each bullet's step
  LayerMask mask;

  explicit Flight(int n) {
    device = &sim.AddDevice("flight");
    DeviceScope scope(*device);
    // Offline: a map without a room would otherwise leave for the lobby.
    qn_GameData::Instance().offlineMode = true;
    device->scenes().LoadSceneNow("Harbor");
    // Half a minute of frames: the physics world's trees settle as they do
    // in a running match (Bullet rebalances them a little every step).
    // KELT_SETTLE shortens it for the quick run among the tests.
    const int settle = std::getenv("KELT_SETTLE") ? std::atoi(std::getenv("KELT_SETTLE")) : 2000;
    for (int i = 0; i < settle; ++i) device->Tick(kFrame);
    const MapData* map = Map::Current();
    if (!map) {
      for (const LogEntry& e : device->log().entries()) std::fprintf(stderr, "%s\n", e.message.c_str());
      std::fprintf(stderr, "bench_combat: the map Harbor did not load\n");
      std::exit(1);
    }
    GameObject::Create("UpdateManager").AddComponent<qn_UpdateManager>();
    qn_ObjectPooling& pool = GameObject::Create("Pool").AddComponent<qn_ObjectPooling>();
    pool.RegisterObject("bullet", "Bullet", n);
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> ux(map->boundsMin.x, map->boundsMax.x), uz(map->boundsMin.z, map->boundsMax.z),
        uy(0.5f, 2.5f), ud(-1.f, 1.f);
    device->time().deltaTime = kFrame;
    BulletData shot;
    shot.Damage = 28.f;
    shot.Speed = 200.f;
    KeltPlayer me;
    me.Name = "A";
    shot.KeltActor = me;
    while (static_cast<int>(bullets.size()) < n) {
      Vector3 d(ud(rng), ud(rng) * 0.1f, ud(rng));
      if (glm::length(d) < 0.2f) continue;
      d = glm::normalize(d);
      const Vector3 p(ux(rng), uy(rng), uz(rng));
      // Bullets in open air for this step: the flight, not the hit, is the
      // per-frame cost.
      if (Physics::Raycast(p, d, 4.f)) continue;
      GameObject* go = pool.Instantiate("bullet", p, Quat::LookRotation(d));
      qn_Bullet* b = go->GetComponent<qn_Bullet>();
      b->SetUp(shot);
      b->direction = d * 0.f;  // no spread: the segment is the same every time
      bullets.push_back(b);
      segments.push_back({p, p + (b->velocity + b->direction) * kFrame});
      mask = b->HittableLayers;
    }
  }
  // Each bullet back at its start, so every measured frame steps the same segment.
  void Rewind(size_t i) {
    qn_Bullet* b = bullets[i];
    b->oldPos = b->newPos = segments[i].from;
  }
};

void BulletStepKelt(benchmark::State& state, int n) {
  Flight f(n);
  DeviceScope scope(*f.device);
  KeltBench::AllocationCounter allocs;
  for (auto _ : state) {
    // One frame of the dispatcher: every bullet's step, then the late pass.
    for (size_t i = 0; i < f.bullets.size(); ++i) {
      f.Rewind(i);
      f.bullets[i]->OnUpdate();
    }
    for (qn_Bullet* b : f.bullets) b->OnLateUpdate();
  }
  allocs.Report(state);
  KeltBench::SetNsPerItem(state, "ns_per_bullet", static_cast<double>(f.bullets.size()));
}
void BulletStepFloor(benchmark::State& state, int n) {
  Flight f(n);
  const MapData* map = nullptr;
  {
    DeviceScope scope(*f.device);
    map = Map::Current();
  }
  KeltBench::BulletFloorWorld floor(*map);
  btCollisionWorld& world = floor.world;
  KeltBench::AllocationCounter allocs;
  size_t hits = 0;
  for (auto _ : state) {
    for (const Segment& s : f.segments) {
      btVector3 from(s.from.x, s.from.y, s.from.z), to(s.to.x, s.to.y, s.to.z);
      btCollisionWorld::ClosestRayResultCallback cb(from, to);
      world.rayTest(from, to, cb);
      hits += cb.hasHit();
      benchmark::DoNotOptimize(cb.m_hitPointWorld);
    }
  }
  allocs.Report(state);
  KeltBench::SetNsPerItem(state, "ns_per_bullet", static_cast<double>(f.segments.size()));
  state.counters["hits"] = static_cast<double>(hits);
}

#define KELT_BULLET_BENCH(N)                                                               \
  void BM_Bullets##N##_Kelt(benchmark::State& s) { BulletStepKelt(s, N); }                \
  BENCHMARK(BM_Bullets##N##_Kelt);                                                        \
  void BM_Bullets##N##_BulletRayTest(benchmark::State& s) { BulletStepFloor(s, N); }      \
  BENCHMARK(BM_Bullets##N##_BulletRayTest);
KELT_BULLET_BENCH(64)
KELT_BULLET_BENCH(256)
KELT_BULLET_BENCH(1024)
#undef KELT_BULLET_BENCH

// --- shots -----------------------------------------------------------------------

// One shot through the touch fire button: the whole shot, the service's
// encoding of its calls included.
void Shot(benchmark::State& state, int gunID) {
  Room room(2);
  SimMember& a = room.members[0];
  qn_Gun* gun = room.Hand(a, gunID);
  room.match.sim.RunFor(1);  // drawn
  DeviceScope scope(*a.device);
  gun->Info.FireRate = 0.05f;
  gun->bulletsPerClip = 1 << 30;
  TimeState& t = a.device->time();
  const uint64_t sentBefore = a.client->stats().messagesSent;
  // Warm-up: the pool's ring, the recorders and the message buffers grow once.
  for (int i = 0; i < 300; ++i) {
    t.time += 0.06;
    gun->bulletsLeft = 1 << 20;
    gun->OnFire();
  }
  KeltBench::AllocationCounter allocs;
  const int shotsBefore = gun->shotsFired();
  for (auto _ : state) {
    t.time += 0.06;
    gun->bulletsLeft = 1 << 20;
    gun->OnFire();
  }
  allocs.Report(state);
  state.counters["shots"] = gun->shotsFired() - shotsBefore;
  state.counters["calls_per_shot"] = static_cast<double>(a.client->stats().messagesSent - sentBefore) /
                                     static_cast<double>(gun->shotsFired());
}

void BM_RifleShot(benchmark::State& state) { Shot(state, 0); }
BENCHMARK(BM_RifleShot);
void BM_ShotgunShot(benchmark::State& state) { Shot(state, 9); }
BENCHMARK(BM_ShotgunShot);

// The service's share of a shot: one encoded "FireSync" to the others.
void BM_FireSyncCall(benchmark::State& state) {
  Room room(2);
  SimMember& a = room.members[0];
  DeviceScope scope(*a.device);
  qn_PlayerNetwork* sync = qn_GameManager::Instance()->LocalPlayer->GetComponent<qn_PlayerNetwork>();
  for (int i = 0; i < 300; ++i) sync->IsFire(GunType::Machinegun, Vector3(1.f, 2.f, 3.f));
  const auto before = a.client->stats();
  KeltBench::AllocationCounter allocs;
  for (auto _ : state) sync->IsFire(GunType::Machinegun, Vector3(1.f, 2.f, 3.f));
  allocs.Report(state);
  const auto after = a.client->stats();
  state.counters["bytes_per_call"] = static_cast<double>(after.bytesSent - before.bytesSent) /
                                     static_cast<double>(after.messagesSent - before.messagesSent);
}
BENCHMARK(BM_FireSyncCall);

// Sixteen members holding their triggers: every frame every device fires,
// flies bullets, replays nothing yet (replay comes with the player sync),
// takes the others' damage calls.
void BM_SustainedFire16(benchmark::State& state) {
  Room room(16);
  for (auto& m : room.members) {
    qn_Gun* gun = room.Hand(m);
    if (gun) gun->bulletsPerClip = 1 << 30;
    if (gun) gun->bulletsLeft = 1 << 30;
    m.device->input().SetMouseButton(0, true);
  }
  room.match.sim.RunFor(2);
  uint64_t bytes0 = 0, msgs0 = 0;
  for (auto& m : room.members) {
    bytes0 += m.client->stats().bytesSent;
    msgs0 += m.client->stats().messagesSent;
  }
  for (auto _ : state) room.match.sim.Step(kFrame);
  uint64_t bytes1 = 0, msgs1 = 0;
  for (auto& m : room.members) {
    bytes1 += m.client->stats().bytesSent;
    msgs1 += m.client->stats().messagesSent;
  }
  KeltBench::SetNsPerItem(state, "ns_per_device_frame", 16.0);
  state.counters["sent_bytes_per_frame"] =
      static_cast<double>(bytes1 - bytes0) / static_cast<double>(state.iterations());
  state.counters["sent_msgs_per_frame"] = static_cast<double>(msgs1 - msgs0) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SustainedFire16)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return KeltBench::RunWithFloors(argc, argv,
                                  {{"BM_Bullets64_Kelt", "BM_Bullets64_BulletRayTest", "ns_per_bullet"},
                                   {"BM_Bullets256_Kelt", "BM_Bullets256_BulletRayTest", "ns_per_bullet"},
                                   {"BM_Bullets1024_Kelt", "BM_Bullets1024_BulletRayTest", "ns_per_bullet"}});
}

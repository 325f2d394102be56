// Short ray casts (a bullet's step of about 1 m) in a real map, through
// Physics::Raycast, beside the floor: Bullet's own rayTest on a bare
// collision world holding the same geometry.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include "support/bullet_floor.h"

#include "platform/engine/device.h"
#include "platform/physics/character_controller.h"
#include "platform/physics/map.h"
#include "platform/physics/physics.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <memory>
#include <random>
#include <vector>

using namespace Kelt;

namespace {

constexpr int kRays = 4096;

struct Ray {
  Vector3 from, dir;
};

std::vector<Ray> MakeRays(const MapData& m) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> ux(m.boundsMin.x, m.boundsMax.x), uz(m.boundsMin.z, m.boundsMax.z),
      uy(0.2f, 2.5f), ud(-1.f, 1.f);
  std::vector<Ray> rays;
  while (rays.size() < kRays) {
    Vector3 d(ud(rng), ud(rng) * 0.3f, ud(rng));
    if (glm::length(d) < 0.1f) continue;
    rays.push_back({Vector3(ux(rng), uy(rng), uz(rng)), glm::normalize(d)});
  }
  return rays;
}

struct World {
  Simulation sim{1};
  Device* device = nullptr;
  std::vector<Ray> rays;
  const MapData* map = nullptr;
  World() {
    device = &sim.AddDevice("bench");
    DeviceScope scope(*device);
    device->scenes().LoadSceneNow("Harbor");
    map = Map::Current();
    rays = MakeRays(*map);
  }
};

World& Shared() {
  static World w;
  return w;
}

void BM_ShortRay_Kelt(benchmark::State& state) {
  World& w = Shared();
  DeviceScope scope(*w.device);
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Ray& r = w.rays[i++ % kRays];
    RaycastHit hit;
    bool h = Physics::Raycast(r.from, r.dir, hit, 1.f, Physics::DefaultRaycastLayers, QueryTriggerInteraction::Ignore);
    hits += h;
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit%"] = 100.0 * static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ShortRay_Kelt);

// The floor: the same boxes and meshes in a bare Bullet world, queried directly.
void BM_ShortRay_BulletRayTest(benchmark::State& state) {
  World& w = Shared();
  KeltBench::BulletFloorWorld floor(*w.map);
  btCollisionWorld& world = floor.world;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Ray& r = w.rays[i++ % kRays];
    btVector3 from(r.from.x, r.from.y, r.from.z);
    btVector3 to = from + btVector3(r.dir.x, r.dir.y, r.dir.z);
    btCollisionWorld::ClosestRayResultCallback cb(from, to);
    world.rayTest(from, to, cb);
    hits += cb.hasHit();
    benchmark::DoNotOptimize(cb.m_hitPointWorld);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit%"] = 100.0 * static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ShortRay_BulletRayTest);

// A frame's worth of physics in the map: one fixed step with 32 falling
// crates and 32 moving kinematic capsules.
void BM_PhysicsStep_32Bodies(benchmark::State& state) {
  Simulation sim{2};
  Device& d = sim.AddDevice("step");
  DeviceScope scope(d);
  d.scenes().LoadSceneNow("Harbor");
  const MapData* m = Map::Current();
  std::vector<GameObject*> movers;
  for (int i = 0; i < 32; ++i) {
    const MapSpawn& s = m->spawns[static_cast<size_t>(i) % m->spawns.size()];
    GameObject& crate = GameObject::Create("Crate");
    crate.transform().SetPosition(s.position + Vector3(0, 3.f + static_cast<float>(i % 4), 0));
    crate.AddComponent<BoxCollider>().SetSize({0.5f, 0.5f, 0.5f});
    crate.AddComponent<Rigidbody>();
    GameObject& cap = GameObject::Create("Mover");
    cap.transform().SetPosition(s.position + Vector3(1, 1, 0));
    cap.AddComponent<CapsuleCollider>();
    cap.AddComponent<Rigidbody>().SetKinematic(true);
    movers.push_back(&cap);
  }
  PhysicsWorld& world = PhysicsWorld::Of(d.scenes().activeScene());
  float t = 0.f;
  for (auto _ : state) {
    t += 0.02f;
    for (size_t i = 0; i < movers.size(); ++i)
      movers[i]->transform().Translate(Vector3(std::sin(t + static_cast<float>(i)) * 0.05f, 0, 0), true);
    world.FixedStep(0.02f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhysicsStep_32Bodies);

// A fixed step in the map while nothing moves: the world holds the map's
// resting geometry, its triggers and one standing character, as a device
// does between events.
void BM_PhysicsStep_IdleMap(benchmark::State& state) {
  Simulation sim{2};
  Device& d = sim.AddDevice("idle");
  DeviceScope scope(d);
  d.scenes().LoadSceneNow("Harbor");
  const MapData* m = Map::Current();
  GameObject& standing = GameObject::Create("Standing");
  standing.transform().SetPosition(m->spawns.front().position + Vector3(0, 1, 0));
  standing.AddComponent<CharacterController>();
  PhysicsWorld& world = PhysicsWorld::Of(d.scenes().activeScene());
  for (int i = 0; i < 200; ++i) world.FixedStep(0.02f);  // the map settles
  for (auto _ : state) world.FixedStep(0.02f);
  state.SetItemsProcessed(state.iterations());
  state.counters["colliders"] = static_cast<double>(world.colliderCount());
}
BENCHMARK(BM_PhysicsStep_IdleMap);

}  // namespace

BENCHMARK_MAIN();

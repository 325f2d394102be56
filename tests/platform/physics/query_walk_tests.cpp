// The world's own broadphase walk against the library's rayTest and
// convexSweepTest: the same hits, the same nearest hit, in the same order,
// over a cluttered scene whose trees have settled for a while.
#include "physics_fixture.h"

#include "platform/physics/physics_internal.h"
#include "platform/physics/physics_world.h"

#include <btBulletCollisionCommon.h>

#include <random>
#include <vector>

using namespace Kelt;
using namespace kelt_phys;

namespace {

// Every result as it arrives: the order the narrow phase met the objects in.
struct WalkRecordRays : btCollisionWorld::RayResultCallback {
  std::vector<std::pair<const btCollisionObject*, btScalar>> hits;
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool) override {
    hits.emplace_back(r.m_collisionObject, r.m_hitFraction);
    return m_closestHitFraction;
  }
};

struct WalkScene {
  Simulation sim{11};
  Device& d = sim.AddDevice("A");
  std::mt19937 rng{42};
  float U(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
  Vector3 Point() { return {U(-30.f, 30.f), U(-2.f, 8.f), U(-30.f, 30.f)}; }

  void Build() {
    DeviceScope scope(d);
    // Level geometry: floors, walls and crates, some turned; adjacent
    // crates share faces, so equally near hits happen.
    Box("Ground", {0.f, -0.5f, 0.f}, {80.f, 1.f, 80.f});
    for (int i = 0; i < 60; ++i) {
      GameObject& b = Box("Crate" + std::to_string(i), Point(), {U(0.2f, 6.f), U(0.2f, 4.f), U(0.2f, 6.f)});
      if (i % 3 == 0) b.transform().SetRotation(Quat::Euler(0.f, U(0.f, 90.f), i % 2 ? U(0.f, 30.f) : 0.f));
      detail::MarkStaticGeometry(*b.GetComponent<Collider>());
    }
    for (int i = 0; i < 6; ++i) Box("Row" + std::to_string(i), {2.f * static_cast<float>(i), 0.5f, 12.f}, {2.f, 1.f, 2.f});
    // Zones, balls, capsules and moving (kinematic) bodies with several colliders.
    for (int i = 0; i < 8; ++i) Box("Zone" + std::to_string(i), Point(), {3.f, 3.f, 3.f}, Layers::Trigger, true);
    for (int i = 0; i < 10; ++i) {
      GameObject& go = GameObject::Create("Ball" + std::to_string(i));
      go.transform().SetPosition(Point());
      go.AddComponent<SphereCollider>().SetRadius(U(0.1f, 1.5f));
    }
    for (int i = 0; i < 10; ++i) {
      GameObject& go = GameObject::Create("Pill" + std::to_string(i));
      go.transform().SetPosition(Point());
      go.AddComponent<CapsuleCollider>();
    }
    for (int i = 0; i < 8; ++i) {
      GameObject& root = GameObject::Create("Rig" + std::to_string(i));
      root.transform().SetPosition(Point());
      root.AddComponent<Rigidbody>().isKinematic = true;
      for (int k = 0; k < 3; ++k) {
        GameObject& part = Box("Part" + std::to_string(k), Vector3(0.f), {0.3f, 0.5f, 0.3f}, Layers::BodyPart);
        part.transform().SetParent(&root.transform(), false);
        part.transform().SetLocalPosition({0.f, 0.6f * static_cast<float>(k), 0.f});
      }
    }
    // Half a minute of steps: resting objects settle into the library's
    // fixed tree, which it keeps rebalancing.
    for (int i = 0; i < 1500; ++i) d.Tick(1.f / 60.f);
  }
  PhysicsWorldImpl& Impl() {
    DeviceScope scope(d);
    PhysicsWorld& w = PhysicsWorld::Of(d.scenes().activeScene());
    w.SyncTransforms();
    return w.impl();
  }
};

btVector3 WalkBt(const Vector3& v) { return {v.x, v.y, v.z}; }

TEST(PhysicsWalkTest, RaysMeetWhatTheLibrarysRayTestMeetsInTheSameOrder) {
  WalkScene s;
  s.Build();
  PhysicsWorldImpl& w = s.Impl();
  int hits = 0;
  for (int i = 0; i < 3000; ++i) {
    const btVector3 from = WalkBt(s.Point());
    btVector3 to = from + WalkBt(Vector3(s.U(-1.f, 1.f), s.U(-1.f, 1.f), s.U(-1.f, 1.f)) * s.U(0.1f, 60.f));
    if (i % 7 == 0) to = btVector3(from.x(), from.y() - s.U(0.5f, 10.f), from.z());  // straight down
    SCOPED_TRACE(i);
    btCollisionWorld::ClosestRayResultCallback theirs(from, to), ours(from, to);
    w.world.rayTest(from, to, theirs);
    w.RayTest(from, to, ours);
    ASSERT_EQ(theirs.hasHit(), ours.hasHit());
    if (theirs.hasHit()) {
      ++hits;
      EXPECT_EQ(theirs.m_collisionObject, ours.m_collisionObject);
      EXPECT_EQ(theirs.m_closestHitFraction, ours.m_closestHitFraction);
      EXPECT_EQ(theirs.m_hitNormalWorld, ours.m_hitNormalWorld);
    }
    WalkRecordRays allTheirs, allOurs;
    w.world.rayTest(from, to, allTheirs);
    w.RayTest(from, to, allOurs);
    EXPECT_EQ(allTheirs.hits, allOurs.hits);
  }
  EXPECT_GT(hits, 1000);  // the scene is cluttered enough to mean something
}

TEST(PhysicsWalkTest, SweepsFindTheNearestHitTheLibrarysSweepFinds) {
  WalkScene s;
  s.Build();
  PhysicsWorldImpl& w = s.Impl();
  btSphereShape ball(0.3f);
  btCapsuleShape pill(0.4f, 1.2f);
  int hits = 0;
  for (int i = 0; i < 3000; ++i) {
    const btConvexShape& shape = i % 2 ? static_cast<const btConvexShape&>(ball) : pill;
    const btVector3 from = WalkBt(s.Point());
    btVector3 to = from + WalkBt(Vector3(s.U(-1.f, 1.f), s.U(-1.f, 1.f), s.U(-1.f, 1.f)) * s.U(0.05f, 20.f));
    if (i % 5 == 0) to = btVector3(from.x(), from.y() - s.U(0.1f, 3.f), from.z());  // a ground check
    if (i % 11 == 0) to = from;                                                     // no motion at all
    SCOPED_TRACE(i);
    btCollisionWorld::ClosestConvexResultCallback theirs(from, to), ours(from, to), gathered(from, to);
    const btTransform a(btQuaternion::getIdentity(), from), b(btQuaternion::getIdentity(), to);
    w.world.convexSweepTest(&shape, a, b, theirs, 0.f);
    w.SweepTest(shape, from, to, ours, 0.f);
    // The same sweep through a region gathered around it (a controller's
    // move), a tight one or one the sweep leaves (then it walks the trees).
    const btScalar around = (to - from).length() * (i % 3 == 0 ? 0.5f : 1.01f);
    PhysicsWorldImpl::SweepRegion region;
    w.Gather(region, from - btVector3(around, around, around), from + btVector3(around, around, around), shape);
    w.SweepTest(shape, from, to, gathered, 0.f, &region);
    ASSERT_EQ(theirs.hasHit(), ours.hasHit());
    ASSERT_EQ(theirs.hasHit(), gathered.hasHit());
    if (!theirs.hasHit()) continue;
    ++hits;
    for (const auto* cb : {&ours, &gathered}) {
      EXPECT_EQ(theirs.m_hitCollisionObject, cb->m_hitCollisionObject);
      EXPECT_EQ(theirs.m_closestHitFraction, cb->m_closestHitFraction);
      EXPECT_EQ(theirs.m_hitNormalWorld, cb->m_hitNormalWorld);
      EXPECT_EQ(theirs.m_hitPointWorld, cb->m_hitPointWorld);
    }
  }
  EXPECT_GT(hits, 1000);
}

}  // namespace

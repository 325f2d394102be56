#pragma once
// The physics world's Bullet side, shared by the physics sources and nothing
// else: physics_world.cpp (the world, its step and settings),
// physics_bodies.cpp (shapes, colliders, rigid bodies), physics_triggers.cpp
// (trigger and contact pairs and their callbacks), physics_queries.cpp (ray,
// sphere and capsule queries).

#include "platform/engine/device.h"
#include "platform/physics/physics.h"

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace Kelt {

class CharacterController;
struct KinematicGroup;

// ---- Per-device settings -------------------------------------------------------------

struct PhysicsSettings {
  Physics::Pools pools;
  Vector3 gravity{0.f, -9.81f, 0.f};
  bool queriesHitTriggers = true;
  std::array<uint32_t, 32> layerIgnore{};  // bit j of [i]: layers i and j do not collide
  uint32_t version = 1;
};
extern DeviceStatic<PhysicsSettings> g_physicsSettings;

// The world of the current device's active scene (what Physics:: queries).
inline PhysicsWorld& ActiveWorld() { return PhysicsWorld::Of(Device::Current().scenes().activeScene()); }

inline btVector3 ToBt(const Vector3& v) { return {v.x, v.y, v.z}; }
inline Vector3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion ToBt(const Quaternion& q) { return {q.x, q.y, q.z, q.w}; }
inline Quaternion FromBt(const btQuaternion& q) { return Quaternion(q.w(), q.x(), q.y(), q.z()); }
inline btTransform ToBt(const Vector3& p, const Quaternion& q) { return btTransform(ToBt(q), ToBt(p)); }

// ---- World internals ---------------------------------------------------------------------

enum class ObjClass : uint8_t { Trigger, Static, Mover, Body };

struct PhysObj {
  bool isBody = false;
};

struct Collider::Handle : PhysObj {
  PhysicsWorldImpl* world = nullptr;
  Collider* collider = nullptr;
  std::unique_ptr<btCollisionShape> shape;
  std::unique_ptr<btTriangleIndexVertexArray> meshArray;
  std::shared_ptr<const TriangleMesh> mesh;
  std::unique_ptr<btCollisionObject> object;  // standalone only
  Rigidbody::Body* body = nullptr;             // when part of a body
  btTransform offset = btTransform::getIdentity();  // centre within the object (scaled)
  uint64_t stamp = 0;
  Vector3 scale{1.f};
  uint32_t shapeVersion = 0;
  ObjClass cls = ObjClass::Mover;
  bool actor = false;       // a character controller: sets off triggers like a body
  bool movingTrigger = false;  // a trigger with a Rigidbody: sets off on any collider
  bool trigger = false;     // isTrigger when placed
  float ccRadius = 0.f, ccHeight = 0.f;  // controller capsule as last shaped
  Vector3 ccCenter{0.f};
  size_t index = 0;
};

struct Rigidbody::Body : PhysObj {
  PhysicsWorldImpl* world = nullptr;
  Rigidbody* rb = nullptr;
  btCompoundShape compound{false};
  std::unique_ptr<btSphereShape> placeholder;
  std::unique_ptr<btRigidBody> body;
  std::vector<Collider::Handle*> children;
  uint64_t stamp = 0;
  bool ghost = true;  // no solid collider: moves, but touches nothing
  bool dirty = true;
  // Authored fields as last applied (game code may write them directly).
  bool kinematic = false, gravity = true, detect = true;
  float mass = 1.f, drag = 0.f, angularDrag = 0.f;
  int ccdMode = 0;
  KinematicGroup* group = nullptr;  // when its colliders move as part of a group's object
  bool Changed() const {
    return kinematic != rb->isKinematic || gravity != rb->useGravity || detect != rb->detectCollisions ||
           mass != rb->mass || drag != rb->drag || angularDrag != rb->angularDrag ||
           ccdMode != rb->collisionDetectionMode;
  }
  size_t index = 0;
};

// Kinematic bodies with one parent and one layer (a living character's hit
// boxes) are one Bullet object: a compound of every member's colliders that
// follows the parent. Nine bodies re-filed in the broadphase and carried by
// the solver's kinematic pass each step become one; queries and contacts
// still name the member collider through the compound's child index. A
// member that turns dynamic (a ragdoll part), changes parent or layer, or
// goes, leaves the group and is its own object again.
struct KinematicGroup {
  Rigidbody::Body proxy;                   // what Bullet sees; children: every member's handles
  std::vector<Rigidbody::Body*> members;   // the first one stands for the group (rb, layer)
  std::vector<const GameObject*> memberObjects;  // each member's object, to look at without a walk
  std::vector<btTransform> locals;         // each child's pose in the parent's frame, as placed
  // What each child's transform was when last placed: for a collider right
  // under the parent its local pose (unchanged, the child did not move
  // within the group, whatever the parent did), else its change stamp.
  struct Seen {
    const Transform* transform = nullptr;  // the child collider's, while it is in the group
    Vector3 position{0.f};
    Quaternion rotation{Quat::identity};
    Vector3 scale{1.f};
    uint64_t stamp = 0;
    bool direct = false;
  };
  std::vector<Seen> seen;
  btTransform pose = btTransform::getIdentity();  // the parent's pose as placed
  btTransform inverse = btTransform::getIdentity();
  Vector3 parentScale{1.f};  // the parent's lossy scale as placed
  uint64_t parentStamp = 0;
  int layer = 0;
  Transform* parent() const { return members.empty() ? nullptr : members.front()->rb->transform().parent(); }
};

inline ObjClass ClassOf(const btCollisionObject* o) {
  auto* p = static_cast<const PhysObj*>(o->getUserPointer());
  if (!p) return ObjClass::Static;
  if (p->isBody) return ObjClass::Body;
  return static_cast<const Collider::Handle*>(p)->cls;
}
inline Collider* ColliderOf(const btCollisionObject* o, int childIndex) {
  auto* p = static_cast<const PhysObj*>(o->getUserPointer());
  if (!p) return nullptr;
  if (!p->isBody) return static_cast<const Collider::Handle*>(p)->collider;
  auto* b = static_cast<const Rigidbody::Body*>(p);
  if (childIndex >= 0 && static_cast<size_t>(childIndex) < b->children.size())
    return b->children[static_cast<size_t>(childIndex)]->collider;
  return b->children.empty() ? nullptr : b->children.front()->collider;
}
inline int LayerOfObject(const btCollisionObject* o) {
  auto* p = static_cast<const PhysObj*>(o->getUserPointer());
  if (!p) return 0;
  if (p->isBody) return static_cast<const Rigidbody::Body*>(p)->rb->gameObject().layer();
  return static_cast<const Collider::Handle*>(p)->collider->gameObject().layer();
}
inline uint64_t PairKey(uint32_t a, uint32_t b) {
  if (a > b) std::swap(a, b);
  return (static_cast<uint64_t>(a) << 32) | b;
}

// Collider pairs set to ignore each other, as a sorted list: a ragdoll sets
// dozens at each death, and a list that has grown allocates no more.
class IgnoredPairs {
 public:
  bool empty() const { return keys_.empty(); }
  size_t count(uint64_t key) const { return std::binary_search(keys_.begin(), keys_.end(), key) ? 1 : 0; }
  // Both say whether the list changed.
  bool insert(uint64_t key) {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it != keys_.end() && *it == key) return false;
    keys_.insert(it, key);
    return true;
  }
  bool erase(uint64_t key) {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key) return false;
    keys_.erase(it);
    return true;
  }
  // Every pair with this collider (it is gone; ids are never reused).
  void EraseAllOf(uint32_t id) {
    std::erase_if(keys_, [id](uint64_t k) { return static_cast<uint32_t>(k >> 32) == id || static_cast<uint32_t>(k) == id; });
  }

 private:
  std::vector<uint64_t> keys_;
};

struct PhysicsWorldImpl {
  struct PairFilter : btOverlapFilterCallback {
    PhysicsWorldImpl* w = nullptr;
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
      return w->PairAllowed(static_cast<const btCollisionObject*>(p0->m_clientObject),
                            static_cast<const btCollisionObject*>(p1->m_clientObject));
    }
  };
  struct Dispatcher : btCollisionDispatcher {
    using btCollisionDispatcher::btCollisionDispatcher;
    PhysicsWorldImpl* w = nullptr;
    bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override {
      return w->PairAllowed(a, b) && btCollisionDispatcher::needsCollision(a, b);
    }
  };

  struct TriggerPair {
    uint64_t key;
    Ref<Collider> trigger;
    Ref<Collider> other;
    bool operator<(const TriggerPair& o) const { return key < o.key; }
  };
  struct ContactPair {
    uint64_t key;
    Ref<Collider> a, b;
    ContactPoint contact;  // as seen by a
    Vector3 relativeVelocity{0.f};
    bool operator<(const ContactPair& o) const { return key < o.key; }
  };

  static btDefaultCollisionConstructionInfo PoolsOf(Scene& s) {
    const Physics::Pools& p = g_physicsSettings.get(s.device()).pools;
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = std::max(1, p.contactManifolds);
    info.m_defaultMaxCollisionAlgorithmPoolSize = std::max(1, p.collisionAlgorithms);
    return info;
  }

  PhysicsWorld* owner = nullptr;
  Scene* scene = nullptr;
  btDefaultCollisionConfiguration config{PoolsOf(*scene)};
  Dispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  PairFilter filter;

  std::vector<Collider::Handle*> handles;
  std::vector<Rigidbody::Body*> bodies;
  std::vector<KinematicGroup*> groups;
  IgnoredPairs ignored;
  std::vector<TriggerPair> triggers, triggersNow, scratchTriggers;
  std::vector<ContactPair> contacts, contactsNow, scratchContacts;
  Vector3 gravity{0.f};
  uint32_t settingsVersion = 0;
  bool shapesDirty = false;  // a collider's shape changed since the last sync

  // Transform-edit detection: colliders and bodies watch their transforms'
  // poses and the scene counts the watched edits, so syncs skip every pose
  // check while none of them moved.
  uint64_t lastEpoch = 0;
  uint64_t lastMembership = 0;  // the scene's membership changes at the last sync
  // A world where nothing moves costs nothing: the step runs only when
  // something changed since the last one (a collider or body moved, came,
  // went or was reshaped, a body was pushed, a setting or pair rule
  // changed) or a dynamic body was awake after it.
  bool stepNeeded = true;
  int awakeBodies = 0;
  uint64_t simulatedSteps = 0;
  // The fixed (resting) broadphase tree's size at the last step.
  int fixedLeaves = 0;
  int balancedLeaves = 0;  // its size when last rebuilt balanced

  // Queries reuse these.
  std::vector<const btDbvtNode*> walkStack;
  btSphereShape querySphere{0.5f};
  btCollisionObject queryObject;

  struct CcdStart {
    Rigidbody::Body* body;
    btVector3 from;
    float radius;
  };
  std::vector<CcdStart> ccd;

  PhysicsWorldImpl(PhysicsWorld& o, Scene& s) : owner(&o), scene(&s) {
    filter.w = this;
    dispatcher.w = this;
    world.getPairCache()->setOverlapFilterCallback(&filter);
    world.getDispatchInfo().m_allowedCcdPenetration = 0.001f;
    // Only active objects have their bounds refreshed each step: resting map
    // geometry (asleep) settles into the broadphase's fixed tree instead of
    // being re-filed in the moving tree every step. Colliders that move are
    // refreshed by SyncAll.
    world.setForceUpdateAllAabbs(false);
    // A moving object's broadphase box reaches ahead along its motion, so
    // walkers and their hit boxes are re-filed in the tree (and their pairs
    // looked for) about half as often.
    broadphase.setVelocityPrediction(1.f);
    queryObject.setCollisionShape(&querySphere);
    walkStack.resize(64);
    // A body at rest sleeps after half a second instead of Bullet's two: a
    // ragdoll's parts lie still for most of their few seconds and, awake,
    // cost contacts and solver work every step. This is Bullet's one
    // process-wide value; every world sets the same, once.
    static const bool sleepSooner = [] {
      gDeactivationTime = 0.5f;
      return true;
    }();
    (void)sleepSooner;
  }

  ~PhysicsWorldImpl() {
    // Colliders and bodies may outlive the world (scene teardown order):
    // detach them so they do not reach back.
    for (auto* g : groups) {
      if (g->proxy.body->getBroadphaseHandle()) world.removeRigidBody(g->proxy.body.get());
      for (auto* m : g->members) m->group = nullptr;
      delete g;
    }
    for (auto* b : bodies) {
      world.removeRigidBody(b->body.get());
      b->rb->body_ = nullptr;
      delete b;
    }
    for (auto* h : handles) {
      if (h->object) world.removeCollisionObject(h->object.get());
      h->collider->handle_ = nullptr;
      delete h;
    }
  }

  // physics_world.cpp
  bool PairAllowed(const btCollisionObject* a, const btCollisionObject* b) const;
  bool IgnoredPair(const btCollisionObject* a, const btCollisionObject* b) const;
  static void CountIgnored(Collider& c, int delta) { c.ignoredPairs_ += static_cast<uint32_t>(delta); }
  bool AnythingMoved();
  void SyncSettings();
  void SyncAll(bool force);
  void WriteBack();
  void CcdBefore(float dt);
  void CcdAfter();
  void Step(float dt);
  void BalanceFixedTree();

  // physics_queries.cpp: a ray, and a sweep of an unrotated convex shape,
  // with the results btCollisionWorld::rayTest and convexSweepTest give
  // (same candidates in the same order), without their per-call overhead
  // and leaving out objects that cannot beat the nearest hit found so far.
  void RayTest(const btVector3& from, const btVector3& to, btCollisionWorld::RayResultCallback& cb);
  // Several sweeps of one shape in one small region (a controller's move)
  // share one walk: Gather lists the objects the shape can meet while its
  // origin stays in [lo, hi], and a sweep given the region tests only
  // those (same results). It holds while nothing moves, comes or goes; a
  // sweep that leaves the region or a different shape walks the trees.
  struct SweepRegion {
    btVector3 lo{0, 0, 0}, hi{0, 0, 0};
    btVector3 boxMin{0, 0, 0}, boxMax{0, 0, 0};
    std::vector<const btDbvtNode*> leaves;
    bool Holds(const btVector3& a, const btVector3& b, const btVector3& shapeMin, const btVector3& shapeMax) const {
      auto inside = [&](const btVector3& p) {
        return p.x() >= lo.x() && p.y() >= lo.y() && p.z() >= lo.z() && p.x() <= hi.x() && p.y() <= hi.y() &&
               p.z() <= hi.z();
      };
      return shapeMin == boxMin && shapeMax == boxMax && inside(a) && inside(b);
    }
  };
  void Gather(SweepRegion& region, const btVector3& lo, const btVector3& hi, const btConvexShape& shape);
  void SweepTest(const btConvexShape& shape, const btVector3& from, const btVector3& to,
                 btCollisionWorld::ConvexResultCallback& cb, btScalar allowedPenetration,
                 const SweepRegion* region = nullptr);
  SweepRegion moveRegion;  // the controller's current move
  bool moveRegionActive = false;

  // physics_bodies.cpp
  std::unique_ptr<btCollisionShape> MakeShape(Collider& c, Collider::Handle& h, const Vector3& scale);
  static void ShapeController(const CharacterController& cc, Collider::Handle& h, btCollisionShape& shape);
  static Rigidbody* OwningBody(Collider& c);
  void Add(Collider& c);
  void Place(Collider::Handle& h);
  void Unplace(Collider::Handle& h);
  // `ending`: the component is being freed, its ancestors perhaps already
  // (its pose watch is left as it is).
  void Remove(Collider& c, bool ending = false);
  void AddBody(Rigidbody& rb);
  void RemoveBody(Rigidbody& rb, bool ending = false);
  void RebuildBody(Rigidbody::Body& b, bool inWorld = true);
  // Puts a rebuilt body (not in the world) in the world or in its group.
  void SettleBody(Rigidbody::Body& b);
  void JoinGroup(Rigidbody::Body& b, Transform& parent, int layer);
  // Takes the member out without reading any pose (it may be ending).
  void LeaveGroup(Rigidbody::Body& b);
  // Re-places every child of the group from the poses now.
  void RebuildGroup(KinematicGroup& g);
  // Re-makes the group's compound from `locals` and files it in the world again.
  void RefileGroup(KinematicGroup& g);
  void SyncGroups();
  static KinematicGroup::Seen SeenOf(const Transform& t, const Transform& parent) {
    return {&t, t.localPosition(), t.localRotation(), t.localScale(), t.changeStamp(), t.parent() == &parent};
  }
  void ApplyGravity(Rigidbody::Body& b);
  static btTransform PoseOf(const Transform& t) { return ToBt(t.position(), t.rotation()); }

  // physics_triggers.cpp
  void CollectPairs();
  static void SendTrigger(Collider& self, Collider& other, bool enter);
  static void SendCollision(Collider& self, Collider& other, const ContactPoint& cp, const Vector3& relVel);
  void DispatchEvents();
  void FireExitsFor(uint32_t id);
  static void SendTriggerForce(Collider& self, Collider& other);
};

}  // namespace Kelt

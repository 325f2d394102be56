#include "platform/physics/physics_world.h"

#include <cmath>
#include <span>

namespace Kelt {

// ---- Layers ---------------------------------------------------------------------

namespace {
constexpr std::array<std::string_view, 32> kLayerNames = {
    "Default", "TransparentFX", "Ignore Raycast", "", "Water", "UI", "", "",
    "Player", "Remote", "BodyPart", "AI", "Projectile", "Pickup", "Trigger", "Level",
    "Ragdoll", "Ladder", "", "", "", "", "", "",
    "", "", "", "", "", "", "", ""};
}

int LayerMask::NameToLayer(std::string_view name) {
  if (name.empty()) return -1;
  for (int i = 0; i < 32; ++i)
    if (kLayerNames[static_cast<size_t>(i)] == name) return i;
  return -1;
}

std::string_view LayerMask::LayerToName(int layer) {
  return layer >= 0 && layer < 32 ? kLayerNames[static_cast<size_t>(layer)] : std::string_view{};
}

LayerMask LayerMask::GetMask(std::initializer_list<std::string_view> names) {
  int32_t m = 0;
  for (auto n : names)
    if (int l = NameToLayer(n); l >= 0) m |= static_cast<int32_t>(1u << l);
  return LayerMask(m);
}

void from_json(const Json& j, LayerMask& m) {
  if (j.is_number_integer()) {
    // Either spelling of 32 bits: -1 and 4294967295 both mean every layer.
    auto v = detail::FittingNumber<int64_t>(j);
    if (!v || *v < INT32_MIN || *v > static_cast<int64_t>(UINT32_MAX))
      throw std::out_of_range("a layer mask must fit 32 bits: " + j.dump());
    m.value = static_cast<int32_t>(static_cast<uint32_t>(*v));
  } else if (j.is_array()) {
    int32_t v = 0;
    for (auto& n : j)
      if (n.is_string())
        if (int l = LayerMask::NameToLayer(n.get<std::string>()); l >= 0) v |= static_cast<int32_t>(1u << l);
    m.value = v;
  } else {
    throw std::invalid_argument("a layer mask is a number or an array of layer names");
  }
}

// ---- Per-device settings ----

DeviceStatic<PhysicsSettings> g_physicsSettings;

// ---- World -------------------------------------------------------------------------

bool PhysicsWorldImpl::PairAllowed(const btCollisionObject* a, const btCollisionObject* b) const {
  ObjClass ca = ClassOf(a), cb = ClassOf(b);
  if (ca == ObjClass::Trigger || cb == ObjClass::Trigger) {
    ObjClass other = ca == ObjClass::Trigger ? cb : ca;
    if (other == ObjClass::Trigger || other == ObjClass::Static) return false;
    if (other == ObjClass::Mover) {
      auto* t = static_cast<const Collider::Handle*>(
          static_cast<const PhysObj*>((ca == ObjClass::Trigger ? a : b)->getUserPointer()));
      auto* o = static_cast<const Collider::Handle*>(
          static_cast<const PhysObj*>((ca == ObjClass::Trigger ? b : a)->getUserPointer()));
      if (!o->actor && !t->movingTrigger) return false;
    }
    if (other == ObjClass::Body) {
      auto* body = static_cast<const Rigidbody::Body*>(
          static_cast<const PhysObj*>((ca == ObjClass::Trigger ? b : a)->getUserPointer()));
      if (body->ghost || !body->rb->detectCollisions) return false;
    }
    return !IgnoredPair(a, b);
  }
  if (ca != ObjClass::Body && cb != ObjClass::Body) return false;
  auto dynamicBody = [](const btCollisionObject* o) {
    auto* p = static_cast<const PhysObj*>(o->getUserPointer());
    if (!p || !p->isBody) return false;
    auto* body = static_cast<const Rigidbody::Body*>(p);
    return !body->rb->isKinematic;
  };
  auto live = [](const btCollisionObject* o) {
    auto* p = static_cast<const PhysObj*>(o->getUserPointer());
    if (!p || !p->isBody) return true;
    auto* body = static_cast<const Rigidbody::Body*>(p);
    return !body->ghost && body->rb->detectCollisions;
  };
  if (!live(a) || !live(b)) return false;
  if (!dynamicBody(a) && !dynamicBody(b)) return false;
  const auto& ign = g_physicsSettings.get(scene->device()).layerIgnore;
  int la = LayerOfObject(a), lb = LayerOfObject(b);
  if (ign[static_cast<size_t>(la & 31)] >> (lb & 31) & 1u) return false;
  return !IgnoredPair(a, b);
}

bool PhysicsWorldImpl::IgnoredPair(const btCollisionObject* a, const btCollisionObject* b) const {
  if (ignored.empty()) return false;
  // Only colliders that some pair names need looking up.
  auto collidersOf = [](const btCollisionObject* o) -> std::span<Collider::Handle* const> {
    auto* p = static_cast<const PhysObj*>(o->getUserPointer());
    if (!p || !p->isBody) return {};
    return static_cast<const Rigidbody::Body*>(p)->children;
  };
  auto single = [](const btCollisionObject* o) -> const Collider* {
    auto* p = static_cast<const PhysObj*>(o->getUserPointer());
    return p && !p->isBody ? static_cast<const Collider::Handle*>(p)->collider : nullptr;
  };
  auto anyNamed = [&](const btCollisionObject* o) {
    if (const Collider* c = single(o)) return c->ignoredPairs_ != 0;
    for (auto* h : collidersOf(o))
      if (h->collider->ignoredPairs_) return true;
    return false;
  };
  if (!anyNamed(a) || !anyNamed(b)) return false;
  auto against = [&](const Collider& x, const btCollisionObject* o) {
    if (const Collider* c = single(o)) return c->ignoredPairs_ && ignored.count(PairKey(x.colliderId(), c->colliderId())) > 0;
    for (auto* h : collidersOf(o))
      if (h->collider->ignoredPairs_ && ignored.count(PairKey(x.colliderId(), h->collider->colliderId()))) return true;
    return false;
  };
  if (const Collider* c = single(a)) return against(*c, b);
  for (auto* h : collidersOf(a))
    if (h->collider->ignoredPairs_ && against(*h->collider, b)) return true;
  return false;
}

bool PhysicsWorldImpl::AnythingMoved() {
  uint64_t now = scene->watchedPoseEdits();
  bool moved = now != lastEpoch;
  lastEpoch = now;
  return moved;
}

void PhysicsWorldImpl::SyncSettings() {
  const PhysicsSettings& s = g_physicsSettings.get(scene->device());
  if (s.version == settingsVersion) return;
  settingsVersion = s.version;
  stepNeeded = true;
  if (s.gravity != gravity) {
    gravity = s.gravity;
    world.setGravity(ToBt(gravity));
    for (auto* b : bodies) ApplyGravity(*b);
  }
}

void PhysicsWorldImpl::SyncAll(bool force) {
  bool moved = AnythingMoved();
  if (!moved && !force && !shapesDirty) return;
  if (shapesDirty) stepNeeded = true;
  shapesDirty = false;
  Scene* mine = scene;
  // Only a scene whose objects came or went can hold a collider of another.
  const bool membership = scene->membershipChanges() != lastMembership;
  lastMembership = scene->membershipChanges();
  for (size_t i = 0; i < handles.size(); ++i) {
    Collider::Handle& h = *handles[i];
    Collider& c = *h.collider;
    if (membership && &c.gameObject().scene() != mine) {
      Remove(c);
      PhysicsWorld::Of(c.gameObject().scene()).impl().Add(c);
      --i;
      continue;
    }
    if (c.isTrigger != h.trigger) {
      Remove(c);
      Add(c);
      --i;
      continue;
    }
    if (c.staticGeometry_ && h.object && h.shapeVersion == c.shapeVersion_) continue;
    // No pose in the scene changed: neither did this one.
    if (!moved && h.shapeVersion == c.shapeVersion_) continue;
    // Its group looks after its pose and scale.
    if (h.body && h.body->group && h.shapeVersion == c.shapeVersion_) continue;
    const Transform& t = c.transform();
    uint64_t s = t.changeStamp();
    if (s == h.stamp && h.shapeVersion == c.shapeVersion_) continue;
    Vector3 scale = glm::abs(t.lossyScale());
    if (scale != h.scale || h.shapeVersion != c.shapeVersion_) {
      Unplace(h);
      Place(h);
      continue;
    }
    h.stamp = s;
    stepNeeded = true;
    if (h.object) {
      h.object->setWorldTransform(PoseOf(t) * h.offset);
      world.updateSingleAabb(h.object.get());
    }
  }
  for (auto* b : bodies) {
    if (b->Changed()) b->dirty = true;
    if (!moved && !b->dirty) continue;
    if (b->group) {
      if (b->dirty) RebuildBody(*b);
      if (b->group) continue;  // its group's object follows it
    }
    const Transform& t = b->rb->transform();
    uint64_t s = t.changeStamp();
    if (s == b->stamp && !b->dirty) continue;
    b->stamp = s;
    stepNeeded = true;
    if (b->dirty) RebuildBody(*b);
    if (b->group) continue;
    const btTransform pose = PoseOf(t);
    b->body->setWorldTransform(pose);
    b->body->setInterpolationWorldTransform(pose);
    b->body->activate(true);
    world.updateSingleAabb(b->body.get());
  }
  if (moved) SyncGroups();
  AnythingMoved();  // our own updates are not news
}

namespace {
// Poses within 10 µm and 1e-5 of a turn are the same place: a child's pose
// in its parent's frame, worked out again from two world poses, wobbles in
// the last bits of a float.
bool PhysGroupSamePlace(const btTransform& a, const btTransform& b) {
  constexpr float kEps = 1e-5f;
  if ((a.getOrigin() - b.getOrigin()).length2() > kEps * kEps) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(a.getBasis()[r][c] - b.getBasis()[r][c]) > kEps) return false;
  return true;
}
}  // namespace

void PhysicsWorldImpl::SyncGroups() {
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    KinematicGroup& g = *groups[gi];
    Transform* parent = g.parent();
    // A member moved under another parent or onto another layer finds its
    // own group; the groups may change under us, so start again after it.
    Rigidbody::Body* astray = nullptr;
    for (size_t m = 0; m < g.memberObjects.size(); ++m) {
      const GameObject& go = *g.memberObjects[m];
      if (go.transform().parent() != parent || go.layer() != g.layer) astray = g.members[m];
    }
    if (astray) {
      RebuildBody(*astray);
      gi = static_cast<size_t>(-1);
      continue;
    }
    bool placed = false;
    bool rescaled = false;
    const uint64_t ps = parent->changeStamp();
    if (ps != g.parentStamp) {
      g.parentStamp = ps;
      g.pose = PoseOf(*parent);
      g.inverse = g.pose.inverse();
      const Vector3 scale = glm::abs(parent->lossyScale());
      rescaled = scale != g.parentScale;
      g.parentScale = scale;
      placed = true;
    }
    // Under a non-uniform scale a child's place in the parent's frame may
    // shift as the parent turns: look at every child then.
    const Vector3& psc = g.parentScale;
    const bool everyChild = rescaled || (placed && (psc.x != psc.y || psc.y != psc.z));
    bool reshaped = false;
    Collider::Handle* resized = nullptr;
    for (size_t i = 0; i < g.proxy.children.size(); ++i) {
      KinematicGroup::Seen& seen = g.seen[i];
      const Transform& t = *seen.transform;
      if (!everyChild) {
        if (seen.direct ? t.parent() == parent && t.localPosition() == seen.position &&
                              t.localRotation() == seen.rotation && t.localScale() == seen.scale
                        : t.changeStamp() == seen.stamp)
          continue;
      }
      seen = SeenOf(t, *parent);
      Collider::Handle& h = *g.proxy.children[i];
      if (glm::abs(t.lossyScale()) != h.scale) {
        resized = &h;
        break;
      }
      const btTransform local = g.inverse * PoseOf(t) * h.offset;
      if (PhysGroupSamePlace(local, g.locals[i])) continue;
      g.locals[i] = local;
      g.proxy.compound.updateChildTransform(static_cast<int>(i), local, false);
      reshaped = true;
    }
    if (resized) {
      // A new scale is a new shape; the group is filed again with it.
      Unplace(*resized);
      Place(*resized);
      gi = static_cast<size_t>(-1);
      continue;
    }
    if (reshaped) g.proxy.compound.recalculateLocalAabb();
    if (!placed && !reshaped) continue;
    stepNeeded = true;
    btRigidBody& body = *g.proxy.body;
    body.setWorldTransform(g.pose);
    body.setInterpolationWorldTransform(g.pose);
    world.updateSingleAabb(&body);
  }
}

void PhysicsWorldImpl::WriteBack() {
  awakeBodies = 0;
  for (auto* b : bodies) {
    Rigidbody& rb = *b->rb;
    if (rb.isKinematic || !b->body->isActive()) continue;
    ++awakeBodies;
    const btTransform& w = b->body->getWorldTransform();
    rb.transform().SetPositionAndRotation(FromBt(w.getOrigin()), FromBt(w.getRotation()));
    b->stamp = rb.transform().changeStamp();
  }
}

// Bullet sweeps only single convex bodies; ours are compounds, so fast
// small bodies get their own sweep: a sphere from the pose before the step
// to the pose after it, stopping at the first solid surface.
void PhysicsWorldImpl::CcdBefore(float dt) {
  ccd.clear();
  for (auto* b : bodies) {
    const btRigidBody& rb = *b->body;
    float threshold = rb.getCcdMotionThreshold();
    if (threshold <= 0.f || b->ghost || b->rb->isKinematic || !b->rb->detectCollisions) continue;
    float motion = rb.getLinearVelocity().length() * dt;
    if (motion > threshold) ccd.push_back({b, rb.getWorldTransform().getOrigin(), rb.getCcdSweptSphereRadius()});
  }
}

void PhysicsWorldImpl::CcdAfter() {
  struct Cb : btCollisionWorld::ConvexResultCallback {
    const PhysicsWorldImpl* w;
    const btCollisionObject* me;
    btVector3 normal{0, 1, 0};
    bool needsCollision(btBroadphaseProxy* p) const override {
      auto* o = static_cast<const btCollisionObject*>(p->m_clientObject);
      if (o == me || !o->getUserPointer() || ClassOf(o) == ObjClass::Trigger) return false;
      return w->PairAllowed(me, o);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
      if (r.m_hitFraction >= m_closestHitFraction) return m_closestHitFraction;
      m_closestHitFraction = r.m_hitFraction;
      normal = normalInWorldSpace ? r.m_hitNormalLocal
                                  : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
      return r.m_hitFraction;
    }
  };
  for (auto& c : ccd) {
    btRigidBody& rb = *c.body->body;
    btTransform to = rb.getWorldTransform();
    btVector3 delta = to.getOrigin() - c.from;
    if (delta.length2() < 1e-8f) continue;
    btSphereShape sphere(std::max(0.005f, c.radius));
    Cb cb;
    cb.w = this;
    cb.me = &rb;
    world.convexSweepTest(&sphere, btTransform(btQuaternion::getIdentity(), c.from),
                          btTransform(btQuaternion::getIdentity(), to.getOrigin()), cb);
    if (!cb.hasHit()) continue;
    float len = delta.length();
    float back = std::min(1.f, 0.01f / len);
    btVector3 stop = c.from + delta * std::max(0.f, static_cast<float>(cb.m_closestHitFraction) - back);
    to.setOrigin(stop);
    rb.setWorldTransform(to);
    rb.setInterpolationWorldTransform(to);
    btVector3 n = cb.normal.safeNormalize();
    btVector3 v = rb.getLinearVelocity();
    float into = v.dot(n);
    if (into < 0.f) rb.setLinearVelocity(v - n * into);
  }
}

void PhysicsWorldImpl::BalanceFixedTree() {
  // Bullet moves resting proxies (the map) into its fixed tree one at a
  // time and rebalances that tree only a little each step, so after a load
  // every ray walks a lopsided tree for a long while. Once the fixed tree
  // has stopped growing it is rebuilt balanced. Bodies that fall asleep
  // (ragdoll parts) join it a few at a time and leave again: those the
  // tree's own upkeep places well enough, so it is rebuilt again only once
  // it has grown by half since the last rebuild.
  btDbvt& fixed = broadphase.m_sets[1];
  if (fixed.m_leaves != fixedLeaves) {
    fixedLeaves = fixed.m_leaves;
  } else if (fixedLeaves > 0 && fixedLeaves * 2 > balancedLeaves * 3) {
    fixed.optimizeTopDown();
    balancedLeaves = fixedLeaves;
  }
}

void PhysicsWorldImpl::Step(float dt) {
  SyncSettings();
  SyncAll(true);
  // Nothing moved, came or went, and no body is awake: the step would find
  // the same contacts, move nothing and send no event. The broadphase still
  // does its per-step upkeep (bounds of awake objects, incremental tree
  // optimisation, stale pair clean-up), so its trees, and with them the
  // order in which queries meet equally near hits, are what a full step
  // would have left.
  if (!stepNeeded && awakeBodies == 0) {
    world.updateAabbs();
    world.computeOverlappingPairs();
    BalanceFixedTree();
    return;
  }
  stepNeeded = false;
  ++simulatedSteps;
  CcdBefore(dt);
  world.stepSimulation(dt, 0, dt);
  BalanceFixedTree();
  CcdAfter();
  WriteBack();
  SyncAll(false);
  CollectPairs();
  DispatchEvents();
}

// ---- PhysicsWorld ---------------------------------------------------------------------

PhysicsWorld::PhysicsWorld(Scene& scene) : scene_(&scene), impl_(std::make_unique<PhysicsWorldImpl>(*this, scene)) {
  impl_->SyncSettings();
}
PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::FixedStep(float dt) {
  if (dt > 0.f) impl_->Step(dt);
}

void PhysicsWorld::OnUnload() {}

void PhysicsWorld::SyncTransforms() { impl_->SyncAll(false); }

size_t PhysicsWorld::colliderCount() const { return impl_->handles.size(); }
uint64_t PhysicsWorld::simulatedSteps() const { return impl_->simulatedSteps; }

// ---- Physics:: ------------------------------------------------------------------------

namespace Physics {
Pools pools() { return g_physicsSettings->pools; }
void SetPools(const Pools& p) { g_physicsSettings->pools = p; }
Vector3 gravity() { return g_physicsSettings->gravity; }
void SetGravity(const Vector3& g) {
  g_physicsSettings->gravity = g;
  ++g_physicsSettings->version;
}
bool queriesHitTriggers() { return g_physicsSettings->queriesHitTriggers; }
void SetQueriesHitTriggers(bool hit) { g_physicsSettings->queriesHitTriggers = hit; }

void IgnoreCollision(Collider& a, Collider& b, bool ignore) {
  if (&a == &b) return;
  PhysicsWorldImpl& w = PhysicsWorld::Of(a.gameObject().scene()).impl();
  uint64_t key = PairKey(a.colliderId(), b.colliderId());
  if (!ignore) {
    if (w.ignored.erase(key)) {
      PhysicsWorldImpl::CountIgnored(a, -1);
      PhysicsWorldImpl::CountIgnored(b, -1);
    }
    w.stepNeeded = true;
    return;
  }
  if (w.ignored.insert(key)) {
    PhysicsWorldImpl::CountIgnored(a, 1);
    PhysicsWorldImpl::CountIgnored(b, 1);
  }
  w.stepNeeded = true;
  // Drop any pair Bullet already keeps between them, with its contacts.
  auto objectOf = [](Collider& c) -> btCollisionObject* {
    if (!c.handle()) return nullptr;
    if (c.handle()->object) return c.handle()->object.get();
    if (c.handle()->body && c.handle()->body->group) return c.handle()->body->group->proxy.body.get();
    if (c.handle()->body) return c.handle()->body->body.get();
    return nullptr;
  };
  btCollisionObject* oa = objectOf(a);
  btCollisionObject* ob = objectOf(b);
  if (oa && ob && oa->getBroadphaseHandle() && ob->getBroadphaseHandle())
    w.world.getPairCache()->removeOverlappingPair(oa->getBroadphaseHandle(), ob->getBroadphaseHandle(),
                                                  &w.dispatcher);
}
void IgnoreCollisions(std::span<Collider* const> colliders, bool ignore) {
  for (size_t i = 0; i < colliders.size(); ++i)
    for (size_t j = i + 1; j < colliders.size(); ++j)
      if (colliders[i] && colliders[j]) IgnoreCollision(*colliders[i], *colliders[j], ignore);
}
bool GetIgnoreCollision(const Collider& a, const Collider& b) {
  PhysicsWorldImpl& w = PhysicsWorld::Of(a.gameObject().scene()).impl();
  return w.ignored.count(PairKey(a.colliderId(), b.colliderId())) > 0;
}
void IgnoreLayerCollision(int l1, int l2, bool ignore) {
  if (l1 < 0 || l1 > 31 || l2 < 0 || l2 > 31) return;
  auto& m = g_physicsSettings->layerIgnore;
  auto set = [&](int i, int j) {
    if (ignore) m[static_cast<size_t>(i)] |= 1u << j;
    else m[static_cast<size_t>(i)] &= ~(1u << j);
  };
  set(l1, l2);
  set(l2, l1);
}
bool GetIgnoreLayerCollision(int l1, int l2) {
  if (l1 < 0 || l1 > 31 || l2 < 0 || l2 > 31) return false;
  return g_physicsSettings->layerIgnore[static_cast<size_t>(l1)] >> l2 & 1u;
}
void SyncTransforms() { ActiveWorld().SyncTransforms(); }
}  // namespace Physics

}  // namespace Kelt

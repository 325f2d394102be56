#include "platform/physics/physics_world.h"

#include "platform/engine/scene.h"
#include "platform/physics/physics_internal.h"

#include <algorithm>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace Kelt {

// ---- Query callbacks -------------------------------------------------------------------

namespace {

bool HitsTriggers(QueryTriggerInteraction q, Device& d) {
  if (q == QueryTriggerInteraction::Collide) return true;
  if (q == QueryTriggerInteraction::Ignore) return false;
  return g_physicsSettings.get(d).queriesHitTriggers;
}

// Whether a hit on the object could pass the mask: hits are judged by the
// collider hit, so an object with no collider on a layer in the mask needs
// no narrow test at all.
bool MayPassMask(const btCollisionObject* o, LayerMask mask) {
  auto* p = static_cast<const PhysObj*>(o->getUserPointer());
  if (!p) return true;
  if (!p->isBody) return mask.Contains(static_cast<const Collider::Handle*>(p)->collider->gameObject().layer());
  for (const Collider::Handle* h : static_cast<const Rigidbody::Body*>(p)->children)
    if (mask.Contains(h->collider->gameObject().layer())) return true;
  return false;
}

bool Accept(const Collider* c, LayerMask mask, bool triggers) {
  if (!c || !c->IsAlive()) return false;
  if (!mask.Contains(c->gameObject().layer())) return false;
  if (c->isTrigger && !triggers) return false;
  return true;
}

struct RayCb : btCollisionWorld::RayResultCallback {
  LayerMask mask;
  bool triggers = true;
  bool all = false;
  btVector3 from, to;
  RaycastHit best;
  std::span<RaycastHit> out;
  int count = 0;
  float length = 0.f;
  bool needsCollision(btBroadphaseProxy* p) const override {
    auto* o = static_cast<const btCollisionObject*>(p->m_clientObject);
    ObjClass c = ClassOf(o);
    if (c == ObjClass::Trigger && !triggers) return false;
    return MayPassMask(o, mask);
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
    int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    auto* p = static_cast<const PhysObj*>(r.m_collisionObject->getUserPointer());
    if (p && !p->isBody) child = -1;
    Collider* c = ColliderOf(r.m_collisionObject, child);
    if (!Accept(c, mask, triggers)) return m_closestHitFraction;
    btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                     : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    RaycastHit h;
    h.point = FromBt(from.lerp(to, r.m_hitFraction));
    h.normal = glm::normalize(FromBt(n));
    h.distance = r.m_hitFraction * length;
    h.collider = c;
    if (all) {
      if (static_cast<size_t>(count) < out.size()) out[static_cast<size_t>(count++)] = h;
      return m_closestHitFraction;
    }
    m_closestHitFraction = r.m_hitFraction;
    m_collisionObject = r.m_collisionObject;
    best = h;
    return r.m_hitFraction;
  }
};

// Whether a walker's capsule can never touch `o`: its own parts (hit boxes,
// carried items), layers its layer ignores and pairs set to ignore each
// other. Decided before the narrow phase, which is costly for the deep
// overlaps a walker has with its own hit boxes; the result callbacks check
// the same per child collider.
bool WalkerSkips(const btCollisionObject* o, const Collider& self, const PhysicsWorldImpl& w) {
  auto* p = static_cast<const PhysObj*>(o->getUserPointer());
  if (!p) return false;
  const Transform& root = const_cast<Collider&>(self).transform().root();
  if (p->isBody) {
    const Rigidbody* rb = static_cast<const Rigidbody::Body*>(p)->rb;
    return rb && &const_cast<Rigidbody*>(rb)->transform().root() == &root;
  }
  Collider* c = static_cast<const Collider::Handle*>(p)->collider;
  if (!c || c == &self) return c != nullptr;
  if (&c->transform().root() == &root) return true;
  const auto& ign = g_physicsSettings.get(w.scene->device()).layerIgnore;
  if (ign[static_cast<size_t>(self.gameObject().layer() & 31)] >> (c->gameObject().layer() & 31) & 1u) return true;
  return !w.ignored.empty() && w.ignored.count(PairKey(self.colliderId(), c->colliderId()));
}

struct SweepCb : btCollisionWorld::ConvexResultCallback {
  LayerMask mask;
  bool triggers = true;
  const Collider* self = nullptr;  // controller sweeps: skip self and what it ignores
  bool solidOnly = false;
  PhysicsWorldImpl* w = nullptr;
  btVector3 from, to;
  RaycastHit best;
  float length = 0.f;
  bool hit = false;
  bool skipStartOverlap = true;
  bool needsCollision(btBroadphaseProxy* p) const override {
    auto* o = static_cast<const btCollisionObject*>(p->m_clientObject);
    ObjClass c = ClassOf(o);
    if (c == ObjClass::Trigger && (!triggers || solidOnly)) return false;
    if (self && self->handle() && self->handle()->object.get() == o) return false;
    if (solidOnly) {
      if (auto* pp = static_cast<const PhysObj*>(o->getUserPointer()); pp && pp->isBody) {
        auto* b = static_cast<const Rigidbody::Body*>(pp);
        if (b->ghost || !b->rb->detectCollisions) return false;
      }
      return !(self && WalkerSkips(o, *self, *w));
    }
    return MayPassMask(o, mask);
  }
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
    if (skipStartOverlap && r.m_hitFraction <= 0.f) return m_closestHitFraction;
    int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    auto* p = static_cast<const PhysObj*>(r.m_hitCollisionObject->getUserPointer());
    if (p && !p->isBody) child = -1;
    Collider* c = ColliderOf(r.m_hitCollisionObject, child);
    if (solidOnly) {
      if (!c || !c->IsAlive() || c->isTrigger || c == self) return m_closestHitFraction;
      // A walker never collides with its own parts (hit boxes, carried items).
      if (&c->transform().root() == &const_cast<Collider*>(self)->transform().root()) return m_closestHitFraction;
      const auto& ign = g_physicsSettings.get(w->scene->device()).layerIgnore;
      int la = self->gameObject().layer() & 31, lb = c->gameObject().layer() & 31;
      if (ign[static_cast<size_t>(la)] >> lb & 1u) return m_closestHitFraction;
      if (!w->ignored.empty() && w->ignored.count(PairKey(self->colliderId(), c->colliderId())))
        return m_closestHitFraction;
    } else if (!Accept(c, mask, triggers)) {
      return m_closestHitFraction;
    }
    btVector3 n = normalInWorldSpace
                      ? r.m_hitNormalLocal
                      : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    m_closestHitFraction = r.m_hitFraction;
    best.point = FromBt(r.m_hitPointLocal);
    best.normal = glm::normalize(FromBt(n));
    best.distance = r.m_hitFraction * length;
    best.collider = c;
    hit = true;
    return r.m_hitFraction;
  }
};

// ---- Broadphase walk ------------------------------------------------------------------

// The walk behind every ray and sweep: the library's two broadphase trees
// (moving objects, then resting ones), node by node in the library's own
// order, so equally near hits resolve exactly as through its rayTest and
// convexSweepTest. Two things differ: the stack is the world's own, and a
// subtree is left out once the best hit so far is nearer than anything in
// it could be. Its box is padded by kWalkSlack first: a sweep's contact is
// reported up to a millimetre before touching, and rounding must never drop
// a hit that would have won.
constexpr btScalar kWalkSlack = 0.01f;  // metres

struct WalkRay {
  btVector3 from{0, 0, 0};
  btVector3 inverse{0, 0, 0};
  btScalar lambdaMax = 0.f;
  btVector3 boxMin{0, 0, 0}, boxMax{0, 0, 0};  // the swept shape's box about its origin
  // Direction set up as the library's ray and sweep callbacks do.
  void Aim(const btVector3& a, const btVector3& dir, const btVector3& delta) {
    from = a;
    for (int i = 0; i < 3; ++i) inverse[i] = dir[i] == btScalar(0.0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1.0) / dir[i];
    lambdaMax = dir.dot(delta);
  }
};

// Whether the ray meets the box [lo, hi] within (0, lambdaMax): the
// library's btRayAabb2 decision, computed without its early exits (a
// slab's near and far ends are the min and max of its two crossings, and
// the box is missed when the latest entry comes after the earliest exit).
// Rays cross the trees' boxes in patterns no branch predictor learns.
SIMD_FORCE_INLINE bool WalkMeets(const WalkRay& r, const btVector3& lo, const btVector3& hi, btScalar lambdaMax) {
#if defined(__SSE2__)
  // The three axes at once; the fourth lane is never read.
  const __m128 from = _mm_loadu_ps(r.from.m_floats), inv = _mm_loadu_ps(r.inverse.m_floats);
  const __m128 a = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(lo.m_floats), from), inv);
  const __m128 b = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(hi.m_floats), from), inv);
  const __m128 near = _mm_min_ps(a, b), far = _mm_max_ps(a, b);
  const __m128 tmin = _mm_max_ss(_mm_max_ss(near, _mm_shuffle_ps(near, near, 1)), _mm_shuffle_ps(near, near, 2));
  const __m128 tmax = _mm_min_ss(_mm_min_ss(far, _mm_shuffle_ps(far, far, 1)), _mm_shuffle_ps(far, far, 2));
  const float t0 = _mm_cvtss_f32(tmin), t1 = _mm_cvtss_f32(tmax);
  return t0 <= t1 && t0 < lambdaMax && t1 > 0.f;
#else
  btScalar tmin = 0.f, tmax = 0.f;
  for (int i = 0; i < 3; ++i) {
    const btScalar a = (lo[i] - r.from[i]) * r.inverse[i];
    const btScalar b = (hi[i] - r.from[i]) * r.inverse[i];
    const btScalar near = std::min(a, b), far = std::max(a, b);
    tmin = i == 0 ? near : std::max(tmin, near);
    tmax = i == 0 ? far : std::min(tmax, far);
  }
  return tmin <= tmax && tmin < lambdaMax && tmax > btScalar(0.f);
#endif
}

// Whether the walk goes into `node`: the library's test of its box, then
// the pruning test against `limit` (see kWalkSlack). A ray's own box is a
// point, which leaves the node's box as it is.
template <bool kPoint>
SIMD_FORCE_INLINE bool WalkPasses(const WalkRay& r, const btDbvtNode* node, btScalar limit) {
  const btVector3 lo = kPoint ? node->volume.Mins() : node->volume.Mins() - r.boxMax;
  const btVector3 hi = kPoint ? node->volume.Maxs() : node->volume.Maxs() - r.boxMin;
  if (!WalkMeets(r, lo, hi, r.lambdaMax)) return false;
  if (!(limit < r.lambdaMax)) return true;
  const btVector3 pad(kWalkSlack, kWalkSlack, kWalkSlack);
  return WalkMeets(r, lo - pad, hi + pad, limit + kWalkSlack);
}

SIMD_FORCE_INLINE btCollisionObject* WalkObject(const btDbvtNode* leaf) {
  return static_cast<btCollisionObject*>(static_cast<btBroadphaseProxy*>(leaf->data)->m_clientObject);
}

// Both trees depth first in the library's order (the moving tree, then the
// resting one; a node's second child before its first): `enter(node)` says
// whether to go into a node, and the leaves entered go to `leaf(node)`.
template <class Enter, class Leaf>
void WalkDepthFirst(PhysicsWorldImpl& w, Enter&& enter, Leaf&& leaf) {
  std::vector<const btDbvtNode*>& stack = w.walkStack;
  if (stack.size() < 64) stack.resize(64);
  for (const btDbvt& tree : w.broadphase.m_sets) {
    if (!tree.m_root) continue;
    const btDbvtNode** top = stack.data();
    size_t depth = 1;
    top[0] = tree.m_root;
    do {
      const btDbvtNode* node = top[--depth];
      if (!enter(node)) continue;
      if (node->isinternal()) {
        if (depth + 2 > stack.size()) {
          stack.resize(stack.size() * 2);  // a tree deeper than any so far: grows once
          top = stack.data();
        }
        top[depth++] = node->childs[0];
        top[depth++] = node->childs[1];
      } else {
        leaf(node);
      }
    } while (depth);
  }
}

// `leaf(object)` tests one object; `reach()` is the distance along the ray
// (0..lambdaMax) beyond which no object can win any more.
template <bool kPoint, class Leaf, class Reach>
void WalkTrees(PhysicsWorldImpl& w, const WalkRay& r, Leaf&& leaf, Reach&& reach) {
  WalkDepthFirst(
      w, [&](const btDbvtNode* node) { return WalkPasses<kPoint>(r, node, reach()); },
      [&](const btDbvtNode* node) { leaf(WalkObject(node)); });
}

// The same over a region's gathered leaves. A leaf the walk would reach
// has every ancestor's box around its own, so each ancestor passes too: the
// leaves that pass here are the walk's, in the walk's order.
template <class Leaf, class Reach>
void WalkGathered(const std::vector<const btDbvtNode*>& leaves, const WalkRay& r, Leaf&& leaf, Reach&& reach) {
  for (const btDbvtNode* node : leaves)
    if (WalkPasses<false>(r, node, reach())) leaf(WalkObject(node));
}

// What SyncAll(false) does when no watched pose and no shape changed
// (the common case for a query): nothing.
SIMD_FORCE_INLINE void SyncForQuery(PhysicsWorldImpl& w) {
  if (w.shapesDirty || w.scene->watchedPoseEdits() != w.lastEpoch) w.SyncAll(false);
}

bool WalkFinite(const btVector3& a, const btVector3& b) {
  return std::isfinite(a.x()) && std::isfinite(a.y()) && std::isfinite(a.z()) && std::isfinite(b.x()) &&
         std::isfinite(b.y()) && std::isfinite(b.z());
}

}  // namespace

void PhysicsWorldImpl::RayTest(const btVector3& from, const btVector3& to, btCollisionWorld::RayResultCallback& cb) {
  // The walk's box test relies on ordered comparisons: anything else is the library's to answer.
  if (!WalkFinite(from, to)) return world.rayTest(from, to, cb);
  PhysicsWorldImpl& w = *this;
  btVector3 dir = to - from;
  dir.normalize();
  WalkRay r;
  r.Aim(from, dir, to - from);
  WalkTrees<true>(
      w, r,
      [&](btCollisionObject* o) {
        if (cb.m_closestHitFraction == btScalar(0.f)) return;
        if (!cb.needsCollision(o->getBroadphaseHandle())) return;
        const btTransform a(btMatrix3x3::getIdentity(), from), b(btMatrix3x3::getIdentity(), to);
        btCollisionWorld::rayTestSingle(a, b, o, o->getCollisionShape(), o->getWorldTransform(), cb);
      },
      [&] { return cb.m_closestHitFraction * r.lambdaMax; });
}

void PhysicsWorldImpl::SweepTest(const btConvexShape& shape, const btVector3& from, const btVector3& to,
                                 btCollisionWorld::ConvexResultCallback& cb, btScalar allowedPenetration,
                                 const SweepRegion* region) {
  if (!WalkFinite(from, to)) {
    const btTransform a(btQuaternion::getIdentity(), from), b(btQuaternion::getIdentity(), to);
    return world.convexSweepTest(&shape, a, b, cb, allowedPenetration);
  }
  PhysicsWorldImpl& w = *this;
  btTransform a(btQuaternion::getIdentity(), from), b(btQuaternion::getIdentity(), to);
  WalkRay r;
  shape.getAabb(btTransform::getIdentity(), r.boxMin, r.boxMax);
  const btVector3 delta = to - from;
  r.Aim(from, delta.fuzzyZero() ? btVector3(0, 0, 0) : delta.normalized(), delta);
  const auto leaf = [&](btCollisionObject* o) {
    if (cb.m_closestHitFraction == btScalar(0.f)) return;
    if (cb.needsCollision(o->getBroadphaseHandle()))
      btCollisionWorld::objectQuerySingle(&shape, a, b, o, o->getCollisionShape(), o->getWorldTransform(), cb,
                                          allowedPenetration);
  };
  const auto reach = [&] { return cb.m_closestHitFraction * r.lambdaMax; };
  if (region && region->Holds(from, to, r.boxMin, r.boxMax)) WalkGathered(region->leaves, r, leaf, reach);
  else WalkTrees<false>(w, r, leaf, reach);
}

void PhysicsWorldImpl::Gather(SweepRegion& region, const btVector3& lo, const btVector3& hi,
                              const btConvexShape& shape) {
  region.lo = lo;
  region.hi = hi;
  shape.getAabb(btTransform::getIdentity(), region.boxMin, region.boxMax);
  region.leaves.clear();
  // Every box the shape's box can meet while its origin stays in [lo, hi],
  // and a centimetre more against rounding.
  const btVector3 pad(kWalkSlack, kWalkSlack, kWalkSlack);
  const btDbvtVolume box = btDbvtVolume::FromMM(lo + region.boxMin - pad, hi + region.boxMax + pad);
  WalkDepthFirst(
      *this, [&](const btDbvtNode* node) { return Intersect(node->volume, box); },
      [&](const btDbvtNode* node) { region.leaves.push_back(node); });
}

namespace {

struct OverlapCb : btCollisionWorld::ContactResultCallback {
  LayerMask mask;
  bool triggers = true;
  std::span<Collider*> out;
  int count = 0;
  bool needsCollision(btBroadphaseProxy* p) const override {
    auto* o = static_cast<const btCollisionObject*>(p->m_clientObject);
    if (!o->getUserPointer()) return false;
    return !(ClassOf(o) == ObjClass::Trigger && !triggers) && MayPassMask(o, mask);
  }
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int index0,
                           const btCollisionObjectWrapper* w1, int, int index1) override {
    const btCollisionObjectWrapper* w = w0->getCollisionObject()->getUserPointer() ? w0 : w1;
    int index = w == w0 ? index0 : index1;
    const btCollisionObject* o = w->getCollisionObject();
    auto* p = static_cast<const PhysObj*>(o->getUserPointer());
    if (p && !p->isBody) index = -1;
    (void)cp;
    Collider* c = ColliderOf(o, index);
    if (!Accept(c, mask, triggers)) return 0;
    for (int i = 0; i < count; ++i)
      if (out[static_cast<size_t>(i)] == c) return 0;
    if (static_cast<size_t>(count) < out.size()) out[static_cast<size_t>(count++)] = c;
    return 0;
  }
};

}  // namespace

// ---- RaycastHit ---------------------------------------------------------------------

Rigidbody* RaycastHit::rigidbody() const { return collider ? collider->attachedRigidbody() : nullptr; }
Transform* RaycastHit::transform() const { return collider ? &collider->transform() : nullptr; }
GameObject* RaycastHit::gameObject() const { return collider ? &collider->gameObject() : nullptr; }

// ---- PhysicsWorld queries ---------------------------------------------------------------

bool PhysicsWorld::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit, float maxDistance,
                           LayerMask mask, QueryTriggerInteraction q) {
  float len = glm::length(direction);
  if (len < 1e-8f || !(maxDistance > 0.f)) return false;
  if (!std::isfinite(maxDistance)) maxDistance = 1e5f;
  SyncForQuery(*impl_);
  RayCb cb;
  cb.mask = mask;
  cb.triggers = HitsTriggers(q, scene_->device());
  cb.from = ToBt(origin);
  cb.to = ToBt(origin + direction / len * maxDistance);
  cb.length = maxDistance;
  impl_->RayTest(cb.from, cb.to, cb);
  if (!cb.hasHit()) return false;
  if (hit) *hit = cb.best;
  return true;
}

int PhysicsWorld::RaycastNonAlloc(const Vector3& origin, const Vector3& direction, std::span<RaycastHit> out,
                                  float maxDistance, LayerMask mask, QueryTriggerInteraction q) {
  float len = glm::length(direction);
  if (len < 1e-8f || !(maxDistance > 0.f) || out.empty()) return 0;
  if (!std::isfinite(maxDistance)) maxDistance = 1e5f;
  SyncForQuery(*impl_);
  RayCb cb;
  cb.mask = mask;
  cb.triggers = HitsTriggers(q, scene_->device());
  cb.all = true;
  cb.out = out;
  cb.from = ToBt(origin);
  cb.to = ToBt(origin + direction / len * maxDistance);
  cb.length = maxDistance;
  impl_->RayTest(cb.from, cb.to, cb);
  std::sort(out.begin(), out.begin() + cb.count,
            [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
  return cb.count;
}

bool PhysicsWorld::SphereCast(const Vector3& origin, float radius, const Vector3& direction, RaycastHit* hit,
                              float maxDistance, LayerMask mask, QueryTriggerInteraction q) {
  float len = glm::length(direction);
  if (len < 1e-8f || !(maxDistance > 0.f) || !(radius > 0.f)) return false;
  if (!std::isfinite(maxDistance)) maxDistance = 1e5f;
  SyncForQuery(*impl_);
  btSphereShape sphere(radius);
  SweepCb cb;
  cb.w = impl_.get();
  cb.mask = mask;
  cb.triggers = HitsTriggers(q, scene_->device());
  cb.from = ToBt(origin);
  cb.to = ToBt(origin + direction / len * maxDistance);
  cb.length = maxDistance;
  impl_->SweepTest(sphere, cb.from, cb.to, cb, 0.f);
  if (!cb.hit) return false;
  if (hit) *hit = cb.best;
  return true;
}

int PhysicsWorld::OverlapSphereNonAlloc(const Vector3& center, float radius, std::span<Collider*> out,
                                        LayerMask mask, QueryTriggerInteraction q) {
  if (!(radius > 0.f) || out.empty()) return 0;
  SyncForQuery(*impl_);
  impl_->querySphere.setUnscaledRadius(radius);
  impl_->queryObject.setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(center)));
  OverlapCb cb;
  cb.mask = mask;
  cb.triggers = HitsTriggers(q, scene_->device());
  cb.out = out;
  impl_->world.contactTest(&impl_->queryObject, cb);
  return cb.count;
}

// ---- Internals for the controller ------------------------------------------------------------

namespace detail {

SweepHit SweepCapsule(PhysicsWorld& world, const Collider& self, float radius, float height, const Vector3& from,
                      const Vector3& to) {
  SweepHit out;
  PhysicsWorldImpl& w = world.impl();
  btCapsuleShape shape(radius, std::max(0.f, height - 2.f * radius));
  SweepCb cb;
  cb.w = &w;
  cb.self = &self;
  cb.solidOnly = true;
  cb.skipStartOverlap = false;
  cb.from = ToBt(from);
  cb.to = ToBt(to);
  cb.length = glm::length(to - from);
  w.SweepTest(shape, cb.from, cb.to, cb, 0.f, w.moveRegionActive ? &w.moveRegion : nullptr);
  if (!cb.hit) return out;
  out.hit = true;
  out.fraction = static_cast<float>(cb.m_closestHitFraction);
  out.point = cb.best.point;
  out.normal = cb.best.normal;
  out.collider = cb.best.collider;
  return out;
}

void OpenMoveRegion(PhysicsWorld& world, float radius, float height, const Vector3& lo, const Vector3& hi) {
  PhysicsWorldImpl& w = world.impl();
  btCapsuleShape shape(radius, std::max(0.f, height - 2.f * radius));
  w.Gather(w.moveRegion, ToBt(lo), ToBt(hi), shape);
  w.moveRegionActive = true;
}

void CloseMoveRegion(PhysicsWorld& world) { world.impl().moveRegionActive = false; }

Vector3 CapsulePenetration(PhysicsWorld& world, const Collider& self, float radius, float height,
                           const Vector3& middle) {
  PhysicsWorldImpl& w = world.impl();
  btCapsuleShape shape(radius, std::max(0.f, height - 2.f * radius));
  btCollisionObject probe;
  probe.setCollisionShape(&shape);
  probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(middle)));
  struct Cb : btCollisionWorld::ContactResultCallback {
    const Collider* self;
    PhysicsWorldImpl* w;
    btVector3 push{0, 0, 0};
    bool needsCollision(btBroadphaseProxy* p) const override {
      auto* o = static_cast<const btCollisionObject*>(p->m_clientObject);
      if (!o->getUserPointer()) return false;
      if (self->handle() && self->handle()->object.get() == o) return false;
      ObjClass c = ClassOf(o);
      if (c == ObjClass::Trigger) return false;
      if (c == ObjClass::Body) {
        auto* b = static_cast<const Rigidbody::Body*>(static_cast<const PhysObj*>(o->getUserPointer()));
        if (b->ghost || !b->rb->detectCollisions) return false;
      }
      return !WalkerSkips(o, *self, *w);
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                             const btCollisionObjectWrapper* w1, int, int i1) override {
      if (cp.getDistance() >= 0.f) return 0;
      bool probeIs0 = !w0->getCollisionObject()->getUserPointer();
      const btCollisionObject* other = probeIs0 ? w1->getCollisionObject() : w0->getCollisionObject();
      auto* p = static_cast<const PhysObj*>(other->getUserPointer());
      Collider* c = ColliderOf(other, p && p->isBody ? (probeIs0 ? i1 : i0) : -1);
      if (!c || c == self || c->isTrigger) return 0;
      if (&c->transform().root() == &const_cast<Collider*>(self)->transform().root()) return 0;
      const auto& ign = g_physicsSettings.get(w->scene->device()).layerIgnore;
      if (ign[static_cast<size_t>(self->gameObject().layer() & 31)] >> (c->gameObject().layer() & 31) & 1u) return 0;
      if (!w->ignored.empty() && w->ignored.count(PairKey(self->colliderId(), c->colliderId()))) return 0;
      // Normal on B points towards A; move the probe out along it.
      btVector3 n = cp.m_normalWorldOnB * (probeIs0 ? 1.f : -1.f);
      btVector3 d = n * -cp.getDistance();
      for (int k = 0; k < 3; ++k)
        if (std::abs(d[k]) > std::abs(push[k])) push[k] = d[k];
      return 0;
    }
  } cb;
  cb.self = &self;
  cb.w = &w;
  w.world.contactTest(&probe, cb);
  return FromBt(cb.push);
}

}  // namespace detail

// ---- Physics:: queries ------------------------------------------------------------------

namespace Physics {
bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, LayerMask mask,
             QueryTriggerInteraction q) {
  return ActiveWorld().Raycast(origin, direction, nullptr, maxDistance, mask, q);
}
bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit, float maxDistance, LayerMask mask,
             QueryTriggerInteraction q) {
  return ActiveWorld().Raycast(origin, direction, &hit, maxDistance, mask, q);
}
std::vector<RaycastHit> RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance,
                                   LayerMask mask, QueryTriggerInteraction q) {
  std::vector<RaycastHit> out(64);
  int n = ActiveWorld().RaycastNonAlloc(origin, direction, out, maxDistance, mask, q);
  out.resize(static_cast<size_t>(n));
  return out;
}
int RaycastNonAlloc(const Vector3& origin, const Vector3& direction, std::span<RaycastHit> results,
                    float maxDistance, LayerMask mask, QueryTriggerInteraction q) {
  return ActiveWorld().RaycastNonAlloc(origin, direction, results, maxDistance, mask, q);
}
bool Linecast(const Vector3& start, const Vector3& end, LayerMask mask, QueryTriggerInteraction q) {
  return ActiveWorld().Raycast(start, end - start, nullptr, glm::length(end - start), mask, q);
}
bool Linecast(const Vector3& start, const Vector3& end, RaycastHit& hit, LayerMask mask,
              QueryTriggerInteraction q) {
  return ActiveWorld().Raycast(start, end - start, &hit, glm::length(end - start), mask, q);
}
bool SphereCast(const Vector3& origin, float radius, const Vector3& direction, RaycastHit& hit, float maxDistance,
                LayerMask mask, QueryTriggerInteraction q) {
  return ActiveWorld().SphereCast(origin, radius, direction, &hit, maxDistance, mask, q);
}
std::vector<Collider*> OverlapSphere(const Vector3& center, float radius, LayerMask mask,
                                     QueryTriggerInteraction q) {
  std::vector<Collider*> out(256);
  int n = ActiveWorld().OverlapSphereNonAlloc(center, radius, out, mask, q);
  out.resize(static_cast<size_t>(n));
  return out;
}
int OverlapSphereNonAlloc(const Vector3& center, float radius, std::span<Collider*> results, LayerMask mask,
                          QueryTriggerInteraction q) {
  return ActiveWorld().OverlapSphereNonAlloc(center, radius, results, mask, q);
}
bool CheckSphere(const Vector3& center, float radius, LayerMask mask, QueryTriggerInteraction q) {
  Collider* one[1];
  return ActiveWorld().OverlapSphereNonAlloc(center, radius, one, mask, q) > 0;
}
}  // namespace Physics

}  // namespace Kelt

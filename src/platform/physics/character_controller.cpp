#include "platform/physics/character_controller.h"

#include "platform/physics/physics_internal.h"
#include "platform/engine/time.h"

#include <algorithm>
#include <cmath>

namespace Kelt {

namespace {
constexpr int kSlideIterations = 4;
constexpr float kMinMove = 1e-5f;
constexpr float kMoveRegionReach = 5.f;  // metres: longer moves walk the trees for each sweep
}  // namespace

CollisionFlags CharacterController::Move(const Vector3& motion) {
  if (!isActiveAndEnabled() || !inWorld()) return CollisionNone;
  if (glm::length(motion) < minMoveDistance) return flags_;
  Transform& t = transform();
  PhysicsWorld& world = PhysicsWorld::Of(gameObject().scene());
  world.SyncTransforms();

  const float r = std::max(0.01f, radius);
  const float h = std::max(height, 2.f * r);
  const float skin = std::max(0.001f, skinWidth);
  const float cosLimit = std::cos(std::clamp(slopeLimit, 0.f, 90.f) * Mathf::Deg2Rad);
  const bool wasGrounded = isGrounded();
  const Vector3 start = t.position();
  Vector3 mid = start + center;

  // Start from a free pose: something may have moved into the capsule.
  for (int i = 0; i < 4; ++i) {
    Vector3 push = detail::CapsulePenetration(world, *this, r, h, mid);
    float len = glm::length(push);
    if (len < 1e-4f) break;
    mid += push + push / len * skin;
  }

  Vector3 horizontal(motion.x, 0.f, motion.z);
  const float rise = std::max(0.f, motion.y);
  const float fall = std::max(0.f, -motion.y);
  const bool walking = glm::length(horizontal) > kMinMove;
  float stepUp = walking && wasGrounded ? std::max(0.f, stepOffset) : 0.f;

  // Every sweep below keeps the capsule's middle within the sum of their
  // lengths of where it starts: up, across, down with the snap, and a slide
  // down a steep landing. They share one gathering of what they may meet.
  const float snapMax = wasGrounded && motion.y <= 0.f ? std::max(0.f, stepOffset) : 0.f;
  const float reach = rise + stepUp + glm::length(horizontal) + 2.f * (stepUp + fall) + snapMax;
  struct RegionScope {
    PhysicsWorld* world = nullptr;
    ~RegionScope() {
      if (world) detail::CloseMoveRegion(*world);
    }
  } region;
  if (reach > kMinMove && reach < kMoveRegionReach) {
    detail::OpenMoveRegion(world, r, h, mid - Vector3(reach), mid + Vector3(reach));
    region.world = &world;
  }

  int flags = CollisionNone;
  Ref<Collider> ground;
  Vector3 groundNormal = Vec3::up;
  auto sweep = [&](const Vector3& from, const Vector3& to) {
    return detail::SweepCapsule(world, *this, r, h, from, to);
  };
  // Moves along `delta` until the first hit, keeping `skin` from it.
  auto advance = [&](const Vector3& delta, detail::SweepHit& hitOut) {
    float len = glm::length(delta);
    if (len < kMinMove) return 0.f;
    hitOut = sweep(mid, mid + delta);
    if (!hitOut.hit) {
      mid += delta;
      return len;
    }
    float d = std::max(0.f, len * hitOut.fraction - skin);
    mid += delta / len * d;
    return d;
  };

  // 1. Up: the jump part of the motion, plus the step offset when walking on ground.
  float climbed = 0.f;
  if (rise + stepUp > 0.f) {
    detail::SweepHit hit;
    climbed = advance(Vector3(0.f, rise + stepUp, 0.f), hit);
    if (hit.hit && rise > 0.f && climbed < rise) flags |= CollisionAbove;
  }
  const float stepUsed = std::max(0.f, climbed - rise);

  // 2. Across: slide along what blocks the way.
  Vector3 rem = horizontal;
  for (int i = 0; i < kSlideIterations && glm::length(rem) > kMinMove; ++i) {
    detail::SweepHit hit;
    float len = glm::length(rem);
    float moved = advance(rem, hit);
    if (!hit.hit) break;
    Vector3 left = rem * (1.f - std::min(1.f, moved / len));
    if (hit.normal.y >= cosLimit) {
      // A walkable slope: follow its plane (this climbs ramps).
      left = Vec3::ProjectOnPlane(left, hit.normal);
    } else {
      // A wall or a slope too steep: slide sideways only.
      Vector3 n(hit.normal.x, 0.f, hit.normal.z);
      float nl = glm::length(n);
      if (nl > 1e-5f) {
        n /= nl;
        left -= n * glm::dot(left, n);
      } else {
        left = Vector3(0.f);
      }
      left.y = 0.f;
      flags |= CollisionSides;
    }
    rem = left;
  }

  // 3. Down: give back the step offset, apply the fall, and stick to the
  // ground over small drops while walking on it.
  const float base = stepUsed + fall;
  const float snap = wasGrounded && motion.y <= 0.f ? std::max(0.f, stepOffset) : 0.f;
  if (base + snap > kMinMove) {
    float total = base + snap;
    detail::SweepHit hit = sweep(mid, mid - Vector3(0.f, total, 0.f));
    if (hit.hit) {
      float d = std::max(0.f, total * hit.fraction - skin);
      if (hit.normal.y >= cosLimit) {
        mid.y -= d;
        flags |= CollisionBelow;
        ground = hit.collider;
        groundNormal = hit.normal;
      } else if (total * hit.fraction <= base + skin) {
        // Landed on a slope too steep to stand on: slide down along it.
        mid.y -= d;
        flags |= CollisionSides;
        Vector3 slide = Vec3::ProjectOnPlane(Vector3(0.f, -(base - d), 0.f), hit.normal);
        detail::SweepHit hit2;
        advance(slide, hit2);
      } else {
        mid.y -= std::min(base, d);
      }
    } else {
      mid.y -= base;
    }
  }

  if (region.world) {
    detail::CloseMoveRegion(world);
    region.world = nullptr;
  }
  t.SetPosition(mid - center);
  detail::PlaceNow(*this);
  flags_ = static_cast<CollisionFlags>(flags);
  ground_ = ground;
  groundNormal_ = groundNormal;
  float dt = Time::deltaTime();
  velocity_ = dt > 0.f ? (t.position() - start) / dt : Vector3(0.f);
  return flags_;
}

bool CharacterController::SimpleMove(const Vector3& speed) {
  float dt = Time::deltaTime();
  if (isGrounded()) fallSpeed_ = 0.f;
  fallSpeed_ += Physics::gravity().y * dt;
  Move(Vector3(speed.x, 0.f, speed.z) * dt + Vector3(0.f, fallSpeed_ * dt, 0.f));
  return isGrounded();
}

KELT_REGISTER_COMPONENT(CharacterController);

}  // namespace Kelt

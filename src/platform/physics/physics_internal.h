#pragma once
// Physics internals shared by the character controller and the map loader
// (not for game code).

#include "platform/physics/physics.h"

namespace Kelt::detail {

struct SweepHit {
  bool hit = false;
  float fraction = 1.f;
  Vector3 point{0.f};
  Vector3 normal{0.f};
  Collider* collider = nullptr;
};

// Sweeps an upright capsule (radius, total height) whose middle goes from
// `from` to `to`, against the solid colliders `self` collides with.
SweepHit SweepCapsule(PhysicsWorld& world, const Collider& self, float radius, float height, const Vector3& from,
                      const Vector3& to);
// While a move region is open, capsule sweeps whose middles stay in [lo,
// hi] share one gathering of what they may meet (same results). Close it
// before anything moves.
void OpenMoveRegion(PhysicsWorld& world, float radius, float height, const Vector3& lo, const Vector3& hi);
void CloseMoveRegion(PhysicsWorld& world);
// The push that moves an upright capsule at `middle` out of the solid
// colliders it overlaps (zero when it overlaps none).
Vector3 CapsulePenetration(PhysicsWorld& world, const Collider& self, float radius, float height,
                           const Vector3& middle);
// Map geometry: static from now on (never moved, never sets off triggers).
void MarkStaticGeometry(Collider& c);
// Places the collider at its transform's pose now.
void PlaceNow(Collider& c);

}  // namespace Kelt::detail

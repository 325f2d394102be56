#pragma once
// A kinematic capsule that walks: Move() sweeps it through the scene's
// static and moving colliders, sliding along walls and floors, climbing
// steps up to stepOffset and slopes up to slopeLimit. Motion is swept, so
// no speed or frame length lets it tunnel through a thin wall or a floor.
//
// The controller is itself a (capsule) collider: triggers see it, ray casts
// hit it, and it never pushes rigid bodies. It stays upright whatever the
// transform's rotation; the transform's position is the capsule's origin
// (the capsule's middle is position + center).

#include "platform/physics/physics.h"

namespace Kelt {

enum CollisionFlags : int { CollisionNone = 0, CollisionSides = 1, CollisionAbove = 2, CollisionBelow = 4 };

class CharacterController : public Collider {
 public:
  float height = 2.f;        // metres, end to end
  float radius = 0.5f;       // metres
  Vector3 center{0.f};       // capsule middle relative to the transform
  float stepOffset = 0.3f;   // highest step walked up without a jump, metres
  float slopeLimit = 45.f;   // steepest walkable slope, degrees
  float skinWidth = 0.02f;   // gap kept to surfaces, metres
  float minMoveDistance = 0.f;
  KELT_FIELDS(CharacterController, height, radius, center, stepOffset, slopeLimit, skinWidth, minMoveDistance)

  // Moves by `motion` (world metres) and returns what the capsule touched.
  CollisionFlags Move(const Vector3& motion);
  // Moves horizontally at `speed` (m/s) for this frame with gravity; true when grounded.
  bool SimpleMove(const Vector3& speed);

  bool isGrounded() const { return (flags_ & CollisionBelow) != 0; }
  CollisionFlags collisionFlags() const { return flags_; }
  // The speed of the last Move (its motion over the frame's delta time).
  Vector3 velocity() const { return velocity_; }

  // The capsule follows these fields at each Move (crouching may simply
  // write `height` and `center` every frame).
  void SetHeight(float h) { height = h; }
  void SetRadius(float r) { radius = r; }
  void SetCenter(const Vector3& c) { center = c; }

  // The surface under the capsule after the last grounded Move.
  Vector3 groundNormal() const { return groundNormal_; }
  Collider* groundCollider() const { return ground_.get(); }

 protected:
  Kind kind() const override { return Kind::Capsule; }

 private:
  CollisionFlags flags_ = CollisionNone;
  Vector3 velocity_{0.f};
  Vector3 groundNormal_{0.f, 1.f, 0.f};
  Ref<Collider> ground_;
  float fallSpeed_ = 0.f;  // SimpleMove's accumulated fall
};

}  // namespace Kelt

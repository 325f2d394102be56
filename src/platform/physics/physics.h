#pragma once
// Collision and rigid bodies for scene objects.
//
// Every scene has its own physics world (a SceneSystem, PhysicsWorld); a
// collider joins the world of its object's scene when it becomes active and
// enabled and leaves it at once when disabled or destroyed. `Physics::`
// queries run against the current device's active scene.
//
// Colliders follow their transforms: moving or re-parenting an object moves
// its colliders before the next query or physics step. Colliders under a
// Rigidbody (on its object or its children, unless a nearer Rigidbody owns
// them) become one body that the physics step moves and writes back.
//
// Trigger callbacks come from the overlapping pairs cached by the physics
// step, never from a query per frame: OnTriggerEnter(other) when a pair
// starts to overlap, OnTriggerExit(other) when it stops. Disabling or
// destroying a collider (or deactivating its object) while it is inside a
// trigger delivers OnTriggerExit at once, to both sides still active, so
// code that counts members inside a zone stays exact. A trigger pairs with
// the colliders of rigid bodies and character controllers (with any solid
// collider when the trigger itself moves with a Rigidbody), never with
// static map geometry or with other triggers.
// Callbacks go to every active and enabled component of each side's object
// (and of the Rigidbody's object when that is another one).
//
// Authored fields (isTrigger, a Rigidbody's isKinematic, mass, ...) written
// directly take effect at the next physics step; the Set* operations at once.
//
// OnCollisionEnter(collision) is sent when two solid colliders start
// touching and at least one of them belongs to a non-kinematic Rigidbody.

#include "platform/engine/component.h"
#include "platform/engine/math.h"
#include "platform/engine/scene.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class Rigidbody;
class PhysicsWorld;
class Collider;
namespace detail {
void MarkStaticGeometry(Collider& c);
}

// ---- Layers -----------------------------------------------------------

// The 32 object layers. Named ones (others are "" and free for content):
//   0 "Default", 1 "TransparentFX", 2 "Ignore Raycast", 4 "Water", 5 "UI",
//   8 "Player" (local character), 9 "Remote" (other members' characters),
//   10 "BodyPart" (hit boxes), 11 "AI" (bots), 12 "Projectile",
//   13 "Pickup", 14 "Trigger" (zones and volumes), 15 "Level" (map geometry
//   that needs its own layer), 16 "Ragdoll", 17 "Ladder".
namespace Layers {
constexpr int Default = 0;
constexpr int TransparentFX = 1;
constexpr int IgnoreRaycast = 2;
constexpr int Water = 4;
constexpr int UI = 5;
constexpr int Player = 8;
constexpr int Remote = 9;
constexpr int BodyPart = 10;
constexpr int AI = 11;
constexpr int Projectile = 12;
constexpr int Pickup = 13;
constexpr int Trigger = 14;
constexpr int Level = 15;
constexpr int Ragdoll = 16;
constexpr int Ladder = 17;
constexpr int Count = 32;
}  // namespace Layers

// A set of layers as a bit mask. Converts from and to int, so authored
// fields may hold plain numbers (-1 is every layer).
struct LayerMask {
  int32_t value = 0;
  constexpr LayerMask() = default;
  constexpr LayerMask(int32_t v) : value(v) {}
  constexpr operator int32_t() const { return value; }
  constexpr bool Contains(int layer) const {
    return layer >= 0 && layer < 32 && (static_cast<uint32_t>(value) >> layer & 1u);
  }

  // -1 for an unknown or empty name.
  static int NameToLayer(std::string_view name);
  // "" for an unnamed or out-of-range layer.
  static std::string_view LayerToName(int layer);
  // The mask of the named layers; unknown names are skipped.
  static LayerMask GetMask(std::initializer_list<std::string_view> names);

  friend void to_json(Json& j, const LayerMask& m) { j = m.value; }
  friend void from_json(const Json& j, LayerMask& m);  // a number or an array of layer names
};

// ---- Shapes and query results -----------------------------------------

// Static triangle geometry in the collider's local space.
struct TriangleMesh {
  std::vector<Vector3> vertices;
  std::vector<uint32_t> indices;  // three per triangle
};

enum class QueryTriggerInteraction { UseGlobal, Ignore, Collide };

struct RaycastHit {
  Vector3 point{0.f};
  Vector3 normal{0.f};
  float distance = 0.f;
  Collider* collider = nullptr;  // valid for the current frame

  Rigidbody* rigidbody() const;
  Transform* transform() const;
  GameObject* gameObject() const;
};

struct ContactPoint {
  Vector3 point{0.f};
  Vector3 normal{0.f};  // pointing from the other collider towards this one
  float separation = 0.f;
};

// What OnCollisionEnter receives: the other side of the contact.
struct Collision {
  Collider* collider = nullptr;    // the other collider
  Rigidbody* rigidbody = nullptr;  // its body, or null
  GameObject* gameObject = nullptr;
  Transform* transform = nullptr;
  Vector3 relativeVelocity{0.f};
  ContactPoint contact;            // the first contact point
  int contactCount = 1;
  const ContactPoint& GetContact(int) const { return contact; }
};

// ---- Colliders --------------------------------------------------------

class Collider : public Component {
 public:
  Collider();
  ~Collider() override;

  bool isTrigger = false;

  // The body this collider is part of, or null.
  Rigidbody* attachedRigidbody() const;
  // World-space axis-aligned bounds (min, max) as the world last placed it.
  void GetBounds(Vector3& min, Vector3& max) const;
  // The point on this collider nearest to `p` (p itself when inside).
  Vector3 ClosestPoint(const Vector3& p) const;

  void SetTrigger(bool t);
  // True while the collider is in its scene's physics world.
  bool inWorld() const { return handle_ != nullptr; }
  uint32_t colliderId() const { return colliderId_; }

  void OnEnable() override;
  void OnDisable() override;

  // Internal: the shape changed (the world rebuilds it before its next use).
  void MarkShapeDirty();
  struct Handle;
  Handle* handle() const { return handle_; }

 protected:
  friend class PhysicsWorld;
  friend struct PhysicsWorldImpl;
  enum class Kind { Box, Sphere, Capsule, Mesh };
  virtual Kind kind() const = 0;
  Handle* handle_ = nullptr;
  uint32_t shapeVersion_ = 1;
  uint32_t colliderId_;  // stable for the collider's life; orders trigger pairs
  bool staticGeometry_ = false;  // map geometry: never moves after placement
  uint32_t ignoredPairs_ = 0;     // pairs set to ignore it (may overcount once a partner is gone)
  friend void detail::MarkStaticGeometry(Collider&);
};

class BoxCollider : public Collider {
 public:
  Vector3 center{0.f};  // local offset
  Vector3 size{1.f};    // local extents, metres
  KELT_FIELDS(BoxCollider, isTrigger, center, size)

  void SetCenter(const Vector3& c) { center = c; MarkShapeDirty(); }
  void SetSize(const Vector3& s) { size = s; MarkShapeDirty(); }

 protected:
  Kind kind() const override { return Kind::Box; }
};

class SphereCollider : public Collider {
 public:
  Vector3 center{0.f};
  float radius = 0.5f;  // metres, scaled by the largest axis of the object's scale
  KELT_FIELDS(SphereCollider, isTrigger, center, radius)

  void SetCenter(const Vector3& c) { center = c; MarkShapeDirty(); }
  void SetRadius(float r) { radius = r; MarkShapeDirty(); }

 protected:
  Kind kind() const override { return Kind::Sphere; }
};

class CapsuleCollider : public Collider {
 public:
  Vector3 center{0.f};
  float radius = 0.5f;
  float height = 2.f;  // end to end, including both caps
  int direction = 1;   // axis: 0 X, 1 Y, 2 Z
  KELT_FIELDS(CapsuleCollider, isTrigger, center, radius, height, direction)

  void SetCenter(const Vector3& c) { center = c; MarkShapeDirty(); }
  void SetRadius(float r) { radius = r; MarkShapeDirty(); }
  void SetHeight(float h) { height = h; MarkShapeDirty(); }

 protected:
  Kind kind() const override { return Kind::Capsule; }
};

// Static triangle geometry (map surfaces). Never part of a Rigidbody.
class MeshCollider : public Collider {
 public:
  KELT_FIELDS(MeshCollider, isTrigger)

  void SetMesh(std::shared_ptr<const TriangleMesh> mesh);
  const std::shared_ptr<const TriangleMesh>& mesh() const { return mesh_; }

 protected:
  Kind kind() const override { return Kind::Mesh; }

 private:
  std::shared_ptr<const TriangleMesh> mesh_;
};

// ---- Rigid bodies -----------------------------------------------------

enum class ForceMode { Force, Acceleration, Impulse, VelocityChange };
// Continuous detection sweeps the body along its motion each step so small
// fast bodies (grenades, missiles) never pass through floors or thin walls.
enum class CollisionDetectionMode { Discrete = 0, Continuous = 1 };

class Rigidbody : public Component {
 public:
  Rigidbody();
  ~Rigidbody() override;

  float mass = 1.f;            // kg
  float drag = 0.f;            // linear damping, 1/s
  float angularDrag = 0.05f;   // 1/s
  bool useGravity = true;
  bool isKinematic = false;
  bool detectCollisions = true;
  // 0 discrete, 1 continuous. Bodies whose colliders are smaller than about
  // 0.5 m get continuous detection anyway when they move fast.
  int collisionDetectionMode = 0;
  KELT_FIELDS(Rigidbody, mass, drag, angularDrag, useGravity, isKinematic, detectCollisions,
              collisionDetectionMode)

  Vector3 velocity() const;
  void SetVelocity(const Vector3& v);
  Vector3 angularVelocity() const;  // radians per second, world space
  void SetAngularVelocity(const Vector3& w);
  Vector3 position() const;
  Quaternion rotation() const;

  void SetKinematic(bool k);
  void SetUseGravity(bool g);
  void SetDetectCollisions(bool d);
  void SetMass(float m);
  void SetCollisionDetectionMode(CollisionDetectionMode m);

  // Force and Acceleration act over the next physics step; Impulse and
  // VelocityChange at once.
  void AddForce(const Vector3& force, ForceMode mode = ForceMode::Force);
  void AddRelativeForce(const Vector3& force, ForceMode mode = ForceMode::Force);
  void AddForceAtPosition(const Vector3& force, const Vector3& worldPoint, ForceMode mode = ForceMode::Force);
  void AddTorque(const Vector3& torque, ForceMode mode = ForceMode::Force);
  void AddRelativeTorque(const Vector3& torque, ForceMode mode = ForceMode::Force);
  // A push away from `center` that falls off linearly to 0 at `radius`
  // (measured to the body's nearest collider point); nothing beyond it.
  // `upwardsModifier` lifts the apparent centre that many metres below the body.
  void AddExplosionForce(float force, const Vector3& center, float radius, float upwardsModifier = 0.f,
                         ForceMode mode = ForceMode::Force);

  void MovePosition(const Vector3& p);
  void MoveRotation(const Quaternion& q);
  void Sleep();
  void WakeUp();
  bool IsSleeping() const;

  void OnEnable() override;
  void OnDisable() override;

  struct Body;
  Body* body() const { return body_; }

 private:
  friend class PhysicsWorld;
  friend struct PhysicsWorldImpl;
  Body* body_ = nullptr;
  // Values set while the body is not in a world, applied when it joins.
  Vector3 pendingVelocity_{0.f};
  Vector3 pendingAngular_{0.f};
};

// ---- The world ----------------------------------------------------------

struct PhysicsWorldImpl;

// One scene's physics world (scene.System<PhysicsWorld>()).
class PhysicsWorld final : public SceneSystem {
 public:
  explicit PhysicsWorld(Scene& scene);
  ~PhysicsWorld() override;

  static PhysicsWorld& Of(Scene& scene) { return scene.System<PhysicsWorld>(); }
  Scene& scene() const { return *scene_; }

  void FixedStep(float dt) override;
  void OnUnload() override;

  bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit, float maxDistance,
               LayerMask mask, QueryTriggerInteraction q);
  // Every hit along the ray, nearest first; at most out.size(); returns the count.
  int RaycastNonAlloc(const Vector3& origin, const Vector3& direction, std::span<RaycastHit> out,
                      float maxDistance, LayerMask mask, QueryTriggerInteraction q);
  bool SphereCast(const Vector3& origin, float radius, const Vector3& direction, RaycastHit* hit,
                  float maxDistance, LayerMask mask, QueryTriggerInteraction q);
  int OverlapSphereNonAlloc(const Vector3& center, float radius, std::span<Collider*> out, LayerMask mask,
                            QueryTriggerInteraction q);

  // Moves every collider whose transform changed since the world last
  // looked (queries and steps do this themselves).
  void SyncTransforms();

  size_t colliderCount() const;
  // Fixed steps that simulated: a world where nothing moved, came or went
  // since its last step, with no body awake, skips the step.
  uint64_t simulatedSteps() const;
  PhysicsWorldImpl& impl() { return *impl_; }

 private:
  Scene* scene_;
  std::unique_ptr<PhysicsWorldImpl> impl_;
};

namespace Physics {
constexpr int32_t AllLayers = -1;
constexpr int32_t DefaultRaycastLayers = ~(1 << Layers::IgnoreRaycast);
constexpr float Infinity = std::numeric_limits<float>::infinity();

// Memory every scene's world sets aside when it is made, in elements:
// contact manifolds (one per touching pair) and pair algorithms. A pair past
// them is served from the heap, so they bound nothing; the defaults fit a
// match. Per device; a world reads them when its scene first needs one.
struct Pools {
  int contactManifolds = 128;
  int collisionAlgorithms = 128;
};
Pools pools();
void SetPools(const Pools& p);

// Per device; applied to every scene's world.
Vector3 gravity();
void SetGravity(const Vector3& g);
// Whether queries that say UseGlobal hit triggers (default true).
bool queriesHitTriggers();
void SetQueriesHitTriggers(bool hit);

bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance = Infinity,
             LayerMask mask = DefaultRaycastLayers, QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit, float maxDistance = Infinity,
             LayerMask mask = DefaultRaycastLayers, QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
// Every hit along the ray, nearest first.
std::vector<RaycastHit> RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance = Infinity,
                                   LayerMask mask = DefaultRaycastLayers,
                                   QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
int RaycastNonAlloc(const Vector3& origin, const Vector3& direction, std::span<RaycastHit> results,
                    float maxDistance = Infinity, LayerMask mask = DefaultRaycastLayers,
                    QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
bool Linecast(const Vector3& start, const Vector3& end, LayerMask mask = DefaultRaycastLayers,
              QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
bool Linecast(const Vector3& start, const Vector3& end, RaycastHit& hit, LayerMask mask = DefaultRaycastLayers,
              QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
// A sphere swept along a ray; the hit is the first surface it touches.
bool SphereCast(const Vector3& origin, float radius, const Vector3& direction, RaycastHit& hit,
                float maxDistance = Infinity, LayerMask mask = DefaultRaycastLayers,
                QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
std::vector<Collider*> OverlapSphere(const Vector3& center, float radius, LayerMask mask = AllLayers,
                                     QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
int OverlapSphereNonAlloc(const Vector3& center, float radius, std::span<Collider*> results,
                          LayerMask mask = AllLayers, QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
bool CheckSphere(const Vector3& center, float radius, LayerMask mask = DefaultRaycastLayers,
                 QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);

// The two colliders stop colliding with (and triggering) each other.
void IgnoreCollision(Collider& a, Collider& b, bool ignore = true);
// Every pair among the colliders (null entries skipped).
void IgnoreCollisions(std::span<Collider* const> colliders, bool ignore = true);
bool GetIgnoreCollision(const Collider& a, const Collider& b);
// Per device: solid colliders on these layers do not collide (queries unaffected).
void IgnoreLayerCollision(int layer1, int layer2, bool ignore = true);
bool GetIgnoreLayerCollision(int layer1, int layer2);

void SyncTransforms();
}  // namespace Physics

}  // namespace Kelt

/*
 * Poses a living bot from its agent's velocity, yaw and target, then hands the body to physics
 * when it dies. Awake finds the animator and agent and makes the rigid bodies kinematic, so that
 * physics does not move them. Ragdolled reverses that: animator off, bodies dynamic, then pushed.
 * The ragdolled flag stops further updates and makes a second call do nothing.
 */
#include "bots/qn_AIAnimation.h"

#include "bots/qn_AIHitBox.h"
#include "bots/qn_AIShooterAgent.h"
#include "bots/qn_AIShooterHealth.h"
#include "platform/engine/presentation.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"

#include <array>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AIAnimation);

namespace {
constexpr float kRagdollPush = 150.f;
constexpr float kExplosionForce = 875.f;
constexpr float kExplosionRadius = 7.f;
}  // namespace

void qn_AIAnimation::Awake() {
  qn_UpdatableBehaviour::Awake();
  animator_ = GetComponent<Animator>();
  agent_ = GetComponentInParent<qn_AIShooterAgent>();
  for (const SceneRef<Rigidbody>& r : mRigidBody)
    if (Rigidbody* rb = r.get()) rb->SetKinematic(true);
  lastYRotation = transform().eulerAngles().y;
}

void qn_AIAnimation::OnUpdate() {
  if (ragdolled) return;
  qn_AIShooterAgent* agent = agent_.get();
  Animator* a = animator_.get();
  if (!agent || !a) return;
  const float dt = Time::deltaTime();
  const Vector3 velocity = agent->vel;
  // In model space z is forward and x sideways, whichever way the bot faces in the world.
  Vector3 local = transform().InverseTransformDirection(velocity);
  local.y = 0.f;
  // Smoothing by a share of the gap: at dt 0.02 the share is 0.2, so a jump from 0 to 5 gives 1,
  // then 1.8.
  vertical = Mathf::Lerp(vertical, local.z, dt * 10.f);
  horizontal = Mathf::Lerp(horizontal, local.x, dt * 10.f);
  const float yaw = transform().eulerAngles().y;
  // Yaw is sampled on even frames, so TurnLerp holds the turn over two frames. DeltaAngle wraps:
  // from 350 to 10 degrees is 20, not -340.
  if (Time::frameCount() % 2 == 0) {
    TurnLerp = Mathf::DeltaAngle(lastYRotation, yaw);
    lastYRotation = yaw;
  }
  turnSpeed = Mathf::Lerp(turnSpeed, TurnLerp, dt * 7.f);
  movementSpeed = Vec3::Magnitude(velocity);
  a->SetFloat("Vertical", vertical);
  a->SetFloat("Horizontal", horizontal);
  a->SetFloat("Turn", turnSpeed);
  a->SetFloat("Speed", movementSpeed);
  a->SetBool("isGround", true);
  if (Transform* target = agent->Target.get()) {
    a->SetLookAtWeight(Weight, Body, Head, 1.f, 0.5f);
    headTarget = Vec3::Slerp(headTarget, target->position(), dt * 7.f);
    a->SetLookAtPosition(headTarget);
  }
}

void qn_AIAnimation::OnGetHit() {}

void qn_AIAnimation::Ragdolled(const Vector3& from, bool isExplosion) {
  if (ragdolled) return;
  ragdolled = true;
  if (Animator* a = animator_.get()) a->SetEnabled(false);
  Vector3 hitAt = transform().position();
  if (qn_AIShooterAgent* agent = agent_.get())
    if (qn_AIShooterHealth* h = agent->health()) {
      // An index outside HitBoxes, such as -1, keeps the model's own position as the point of
      // force.
      const int i = h->lastHitBoxHitted;
      if (i >= 0 && i < static_cast<int>(HitBoxes.size()))
        if (qn_AIHitBox* box = HitBoxes[static_cast<size_t>(i)].get()) hitAt = box->transform().position();
    }
  // The parts overlap where they meet and have no joints: touching one
  // another they would only push apart and never come to rest.
  std::array<Collider*, 16> parts{};
  size_t n = 0;
  for (const SceneRef<Rigidbody>& r : mRigidBody)
    if (Rigidbody* rb = r.get(); rb && n < parts.size())
      if (Collider* c = rb->gameObject().GetComponent<Collider>()) parts[n++] = c;
  Physics::IgnoreCollisions(std::span<Collider* const>(parts.data(), n));
  Vector3 push = transform().position() - from;
  // The push has the same strength at any distance. A source at the model's own position gives no
  // direction to normalise, so the push is zero.
  push = Vec3::SqrMagnitude(push) > 1e-8f ? Vec3::Normalized(push) * kRagdollPush : Vec3::zero;
  for (const SceneRef<Rigidbody>& r : mRigidBody) {
    Rigidbody* rb = r.get();
    if (!rb) continue;
    // This has to precede the forces, since a kinematic body does not react to them.
    rb->SetKinematic(false);
    rb->SetDetectCollisions(true);
    rb->AddForceAtPosition(push, hitAt);
    if (isExplosion) rb->AddExplosionForce(kExplosionForce, from, kExplosionRadius);
  }
}

}  // namespace Kelt

/*
 * Moves the head node from the character's measured motion, not from its input. Each physics step
 * turns the change in position into a velocity and a velocity change, which drive a stride phase
 * and a vertical spring. Both are written as an offset from the rest position taken in Start, so
 * they never accumulate.
 */
#include "player/qn_HeadBob.h"

#include "platform/engine/presentation.h"
#include "platform/engine/time.h"
#include "player/qn_FirstPersonController.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_HeadBob);

void qn_HeadBob::Start() {
  controller_ = GetComponentInParent<qn_FirstPersonController>();
  source_ = GetComponent<AudioSource>();
  rest_ = Head()->localPosition();
  // Without this seed the first step would read the spawn position as a huge velocity.
  if (qn_FirstPersonController* c = controller_.get()) prevPosition = c->transform().position();
}

void qn_HeadBob::OnFixedUpdate() {
  qn_FirstPersonController* c = controller_.get();
  if (!c) return;
  const float dt = Time::fixedDeltaTime();
  const Vector3 position = c->transform().position();
  const Vector3 velocity = dt > 0.f ? (position - prevPosition) / dt : Vec3::zero;
  const Vector3 change = velocity - prevVelocity;
  prevPosition = position;
  prevVelocity = velocity;

  // Landing from -8 m/s gives change.y = 8, so a resting spring with dampen 0.8 gets velocity -6.4
  // and the head dips.
  springVelocity = (springVelocity - change.y - springPos * springElastic) * springDampen;
  springPos = Mathf::Clamp(springPos + springVelocity * dt, -0.3f, 0.3f);
  // Both must be small: a swinging spring also passes through zero position at speed.
  if (std::fabs(springVelocity) < springVelocityThreshold && std::fabs(springPos) < springPositionThreshold) {
    springVelocity = 0.f;
    springPos = 0.f;
  }

  const float s = Vec3::Magnitude(Vector3(velocity.x, 0.f, velocity.z));
  const float frequency = c->State() == PlayerState::Running ? headBobFrequencyRunning : headBobFrequency;
  if (frequency > 0.f) headBobCycle += s / (1.f + s * bobStrideSpeedLengthen) * dt / frequency;
  headBobFade = Mathf::Lerp(headBobFade, s < 0.1f ? 0.f : 1.f, dt);

  const float phase = 2.f * Mathf::PI * headBobCycle;
  const float sinPhase = std::sin(phase);
  const float x = -std::cos(phase) * headBobSideMovement;
  // The squared sine lifts the head twice per cycle and never pushes it below rest.
  const float y = (1.f + s * bobHeightSpeedMultiplier) * 0.25f * sinPhase * sinPhase * headBobHeight * headBobFade +
                  springPos * jumpLandMove;
  Transform* h = Head();
  h->SetLocalPosition(rest_ + Vector3(x, y, 0.f));
  h->SetLocalRotation(Quat::Euler(-springPos * jumpLandTilt, 0.f, headBobFade * std::cos(phase) * headBobSwayAngle));

  const bool grounded = c->isGrounded();
  if (prevGrounded != grounded)
    if (AudioSource* a = source_.get()) {
      const std::string& clip = grounded ? landSound : jumpSound;
      if (!clip.empty()) a->PlayOneShot(clip);
    }
  prevGrounded = grounded;
}

}  // namespace Kelt

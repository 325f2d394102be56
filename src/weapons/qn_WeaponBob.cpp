/*
 * Bobs the first-person weapon and the camera pivot by splitting the work between two hooks.
 * OnUpdate reads the player's state and copies one set of speed, amplitude and easing values into
 * shared fields. OnFixedUpdate works out the candidate speeds, advances the phase with the chosen
 * one and eases the transforms towards the resulting sines. Each hook therefore uses what the
 * other last left behind, and both return early when no controller was found on the root object.
 */
#include "weapons/qn_WeaponBob.h"

#include "platform/engine/time.h"
#include "player/qn_FirstPersonController.h"
#include "weapons/weapon_motion.h"

#include <cmath>
#include <numbers>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_WeaponBob);

namespace {
constexpr float kTwoPi = 2.f * std::numbers::pi_v<float>;
constexpr float kStill = 0.1f;  // m/s below which the player counts as standing
constexpr float kStep = 0.97f;  // |waveslice2| at which a foot comes down
}  // namespace

void qn_WeaponBob::Awake() {
  qn_UpdatableBehaviour::Awake();
  // The pose at this moment becomes the centre of the sway, so it is read before any step moves
  // the transform. tempIdleSpeed is still 0 here, so the phase stands still until a physics step
  // and a later OnUpdate have run.
  midpoint = transform().localPosition();
  localRotation = transform().localEulerAngles();
  Intensitity = 1.f;
  controller_ = transform().root().gameObject().GetComponent<qn_FirstPersonController>();
  IdleValues();
}

void qn_WeaponBob::AnimatedThis(std::function<void(PlayerState)> callback, bool useAnim) {
  AnimateCallback = std::move(callback);
  useAnimation = useAnim;
}

void qn_WeaponBob::RunValues() {
  bobbingSpeed = tempRunSpeed;
  BobbingAmount = settings.RunOscillationAmount;
  lerp = settings.RunLerpSpeed;
  eulerZ = settings.RunEulerZAmount;
  eulerX = settings.RunEulerXAmount;
}

void qn_WeaponBob::WalkValues() {
  bobbingSpeed = tempWalkSpeed;
  BobbingAmount = settings.WalkOscillationAmount;
  lerp = settings.WalkLerpSpeed;
  eulerZ = settings.EulerZAmount;
  eulerX = settings.EulerXAmount;
}

void qn_WeaponBob::IdleValues() {
  bobbingSpeed = tempIdleSpeed;
  // Idle borrows the walking amplitude at a tenth: 0.04 m becomes 0.004 m.
  BobbingAmount = settings.WalkOscillationAmount * 0.1f;
  lerp = settings.WalkLerpSpeed;
  eulerZ = settings.EulerZAmount;
  eulerX = settings.EulerXAmount;
}

void qn_WeaponBob::OnUpdate() {
  qn_FirstPersonController* c = controller_.get();
  if (!c) return;
  const PlayerState state = c->State();
  if (useAnimation) {
    if (AnimateCallback) AnimateCallback(state);
    return;
  }
  const bool running = state == PlayerState::Running;
  const bool still = c->VelocityMagnitude < kStill;
  if (state != PlayerState::Jumping) {
    if (running) RunValues();
    else if (!still) WalkValues();
  }
  // Comes last so that it overrides the choice above: a locked-out view idles the bob even while
  // running. A jump picks no new values, so a moving player keeps those from before take-off.
  if ((still && !running) || !LookInputOpen()) IdleValues();
}

void qn_WeaponBob::OnFixedUpdate() {
  qn_FirstPersonController* c = controller_.get();
  if (!c) return;
  if (settings.idleBobbingSpeed == 0.f) {
    tempWalkSpeed = tempRunSpeed = tempIdleSpeed = 0.f;
  } else {
    // At a speed of 5 and a multiplier of 1, walking advances 0.3 radians per physics step, about
    // 21 steps per cycle.
    tempWalkSpeed = c->speed() * 0.06f * settings.WalkSpeedMultiplier;
    tempRunSpeed = c->speed() * 0.03f * settings.RunSpeedMultiplier;
    tempIdleSpeed = settings.idleBobbingSpeed;
  }
  // The doubled phase gives two vertical swings for each sideways one, which draws the figure of
  // eight.
  waveslice = std::sin(2.f * timer);
  waveslice2 = std::sin(timer);
  timer += bobbingSpeed;
  // Both sines repeat after a full turn, so the subtraction causes no jump in the motion.
  if (timer > kTwoPi) timer -= kTwoPi;

  const float moving = c->VelocityMagnitude;
  if (!useAnimation) {
    const float dt = Time::smoothDeltaTime();
    Transform& t = transform();
    Transform* pivot = c->CameraRoot.get();
    Vector3 target = midpoint;
    if (waveslice != 0.f && c->isGrounded()) {
      const float v = waveslice * BobbingAmount * Intensitity;
      if (moving < kStill || c->State() == PlayerState::Idle) {
        target = midpoint + Vector3(0.f, v, 0.f);
        t.SetLocalRotation(Quat::Slerp(t.localRotation(), Quat::identity, dt * 10.f));
        if (pivot) pivot->SetLocalRotation(Quat::Slerp(pivot->localRotation(), Quat::identity, dt * lerp));
      } else {
        target = midpoint + Vector3(Intensitity * BobbingAmount * waveslice2, v, 0.f);
        const Vector3 angles = localRotation + Vector3(waveslice * eulerX, 0.f, waveslice2 * eulerZ);
        t.SetLocalRotation(Quat::Slerp(t.localRotation(), Quat::Euler(angles), dt * lerp));
        if (pivot)
          pivot->SetLocalRotation(Quat::Slerp(pivot->localRotation(),
                                              Quat::Euler(0.f, 0.f, waveslice2 * eulerZ * c->headBobMagnitude), dt * lerp));
      }
    } else {
      t.SetLocalRotation(Quat::Slerp(t.localRotation(), Quat::identity, dt * 12.f));
      if (pivot) pivot->SetLocalRotation(Quat::Slerp(pivot->localRotation(), Quat::identity, dt * lerp));
    }
    // Covers a fraction of the remaining distance: with lerp 2 and a 0.02 s delta, 4% per step.
    t.SetLocalPosition(Vec3::Lerp(t.localPosition(), target, dt * lerp));
  }
  // Two steps per cycle, at the ends of the sideways swing.
  if (moving > kStill) {
    // rightFoot latches the side, so several physics steps spent above the threshold count as one
    // footfall until the swing reaches the other end.
    if (waveslice2 >= kStep && !rightFoot) {
      rightFoot = true;
      ++steps_;
      c->PlayFootStepAudio();
    } else if (waveslice2 <= -kStep && rightFoot) {
      rightFoot = false;
      ++steps_;
      c->PlayFootStepAudio();
    }
  }
}

}  // namespace Kelt

/*
 * Poses the third-person body in the animator's IK pass, one part per layer. Layer 0 turns the
 * head and body towards the target and decides on foot placement; layer 1 puts the hands on the
 * weapon. Both read velocity, firing state and the gun in hand from qn_PlayerAnimations. The
 * smoothed look point and hand weights are kept between passes, so each pass eases on from the
 * last one.
 */
#include "player/qn_PlayerIK.h"

#include "platform/engine/time.h"
#include "player/qn_NetworkGun.h"
#include "player/qn_PlayerAnimations.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PlayerIK);

void qn_PlayerIK::Awake() {
  animator_ = GetComponent<Animator>();
  if (!Animations) Animations = GetComponent<qn_PlayerAnimations>();
  // The hands live on the upper-body layer: make sure it takes part in the pass.
  if (Animator* a = animator_.get()) {
    a->ikPass = true;
    if (a->GetLayerWeight(1) <= 0.f) a->SetLayerWeight(1, 1.f);
  }
}

void qn_PlayerIK::OnAnimatorIK(int layer) {
  Animator* a = animator_.get();
  if (!a) return;
  const float dt = Time::deltaTime();
  if (layer == 0) LookAndFeet(*a, dt);
  else if (layer == 1) Hands(*a, dt);
}

void qn_PlayerIK::LookAndFeet(Animator& a, float dt) {
  if (Transform* t = Target.get()) {
    const Vector3 want = t->position();
    // The first pass with a target takes its position as it is; easing from the zero start value
    // would sweep the gaze across the world.
    lookPoint_ = looking_ ? Vec3::Slerp(lookPoint_, want, 8.f * dt) : want;
    looking_ = true;
    a.SetLookAtWeight(Weight, Body, Head, Eyes, Clamp);
    a.SetLookAtPosition(lookPoint_);
  }
  qn_PlayerAnimations* anim = Animations.get();
  const Vector3 local = anim ? a.transform().InverseTransformDirection(anim->velocity) : Vec3::zero;
  // Vertical speed is left out, so only horizontal movement above 0.1 turns foot placement off.
  // Without an animation component the velocity counts as zero, that is, standing.
  a.SetFootPlacement(FootPlacement && Vec3::Magnitude(Vector3(local.x, 0.f, local.z)) <= 0.1f);
}

void qn_PlayerIK::Hands(Animator& a, float dt) {
  qn_PlayerAnimations* anim = Animations.get();
  qn_NetworkGun* gun = anim ? anim->CurrentNetworkGun.get() : nullptr;
  Transform* leftTarget = gun ? gun->LeftHandPosition.get() : nullptr;
  // A non-null leftTarget implies a non-null anim, which everything below relies on. Zeroing the
  // stored weights makes the hands ease in from nothing once the block ends.
  if (!leftTarget || anim->isWeaponsBlocked || anim->stopHandsIK) {
    leftHandWeight = rightHandWeight = rightHandPositionWeight = 0.f;
    a.SetIKPositionWeight(AvatarIKGoal::LeftHand, 0.f);
    a.SetIKRotationWeight(AvatarIKGoal::LeftHand, 0.f);
    a.SetIKPositionWeight(AvatarIKGoal::RightHand, 0.f);
    a.SetIKRotationWeight(AvatarIKGoal::RightHand, 0.f);
    return;
  }
  const PlayerFPState fp = anim->FPState;
  const bool running = fp == PlayerFPState::Running;
  // Each pass closes a share of the remaining gap: at dt 0.02 the share is 0.1, so a weight going
  // from 0 to 1 runs 0.1, 0.19, 0.271. Reloading frees the left hand alone; running frees both.
  rightHandWeight = Mathf::Lerp(rightHandWeight, running ? 0.f : 1.f, 5.f * dt);
  leftHandWeight = Mathf::Lerp(leftHandWeight, running || fp == PlayerFPState::Reloading ? 0.f : 1.f, 5.f * dt);
  a.SetIKPositionWeight(AvatarIKGoal::LeftHand, leftHandWeight);
  a.SetIKRotationWeight(AvatarIKGoal::LeftHand, leftHandWeight);
  a.SetIKPosition(AvatarIKGoal::LeftHand, leftTarget->position());
  a.SetIKRotation(AvatarIKGoal::LeftHand, leftTarget->rotation());

  const bool aiming = fp == PlayerFPState::Aiming || fp == PlayerFPState::FireAiming;
  rightHandPositionWeight = Mathf::Lerp(rightHandPositionWeight, aiming ? 0.5f : 0.f, 7.f * dt);
  Transform* upperArm = a.GetBoneTransform(HumanBodyBones::RightUpperArm);
  Transform* headBone = a.GetBoneTransform(HumanBodyBones::Head);
  if (Transform* t = Target.get(); t && upperArm) {
    const Vector3 dir = t->position() + TargetOffset - upperArm->position();
    // A direction shorter than about 0.001 units gives no usable rotation, so the goal is not set
    // in that pass.
    if (Vec3::SqrMagnitude(dir) > 1e-6f) a.SetIKRotation(AvatarIKGoal::RightHand, Quat::LookRotation(dir));
  }
  a.SetIKRotationWeight(AvatarIKGoal::RightHand, rightHandWeight);
  if (headBone) a.SetIKPosition(AvatarIKGoal::RightHand, headBone->TransformPoint(RightHandAimPoint));
  a.SetIKPositionWeight(AvatarIKGoal::RightHand, headBone ? rightHandPositionWeight : 0.f);
}

}  // namespace Kelt

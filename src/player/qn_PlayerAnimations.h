#pragma once
// The third-person body's animation: turns the streamed movement and
// weapon state into the animator's parameters, plays fire, hit, slide and
// reload animations, paces the reload by the weapon's reload time, and
// plays the remote footsteps.
//
// Called on: every copy (the local copy hands its own state over; its body
// is switched off, so only remote copies show it).

#include "core/enums.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "player/qn_FootStepsLibrary.h"

namespace Kelt {

class qn_NetworkGun;

class qn_PlayerAnimations : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_PlayerAnimations)
  bool m_Update = true;
  SceneRef<Animator> m_animator;
  qn_FootStepsLibrary FootStepLibrary;  // remote footstep clips
  float lerpValueSpeed = 12.f;          // 1/s: smoothing of the blend values
  KELT_FIELDS(qn_PlayerAnimations, m_Update, m_animator, FootStepLibrary, lerpValueSpeed)

  // Fed every frame by the network component.
  bool grounded = true;
  Vector3 velocity{0.f};  // world velocity (the ragdoll starts with it)
  PlayerFPState FPState = PlayerFPState::Idle;
  PlayerState BodyState = PlayerState::Idle;

  GunType cacheWeaponType = GunType::Machinegun;
  float reloadSpeed = 1.f;
  bool isWeaponsBlocked = false;
  bool stopHandsIK = false;
  Ref<qn_NetworkGun> CurrentNetworkGun;

  // Footstep state.
  float m_StepCycle = 0.f, m_NextStep = 0.f, m_StepInterval = 5.f, m_RunStepInterval = 7.f;
  bool useFootSteps = false;
  // Blend state.
  Vector3 localVelocity{0.f};
  float movementSpeed = 0.f, vertical = 0.f, horizontal = 0.f, lastYRotation = 0.f, turnSpeed = 0.f, TurnLerp = 0.f;
  bool parent = false;
  bool HitType = false;
  PlayerState lastBodyState = PlayerState::Idle;

  void SetNetworkWeapon(GunType type, qn_NetworkGun* gun);
  void OnWeaponBlock(bool blocked);
  // Called on: remote copies, for a hit (or a refused hit) on this character.
  void OnGetHit();
  void PlayFireAnimation(GunType type);
  void HitPlayer();
  void ResetHandsIK() { stopHandsIK = false; }
  GunType GetCurretWeaponType() const { return cacheWeaponType; }
  void OnTPReload(bool enter, Animator& animator, const AnimatorStateInfo& state);
  // Remote footsteps: one step on the ground under the body.
  void PlayFootStep();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;

 private:
  void BlendStep(Animator& a, float dt);
  void FootStepStep(float dt);
  Ref<AudioSource> stepSource_;
  bool listening_ = false;
};

}  // namespace Kelt

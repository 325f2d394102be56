#pragma once
// The procedural bob of the first-person weapons (on the loadout's object):
// a figure-of-eight sway of the weapons and a roll of the camera pivot,
// paced by the player's speed, with walking, running and idle amplitudes;
// it also paces the footsteps, two per cycle. Weapons whose animator plays
// walk and run states take the bob's place through AnimateCallback.

#include "core/enums.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/json.h"
#include "weapons/weapon_seams.h"

#include <functional>

namespace Kelt {

class qn_FirstPersonController;

struct qn_WeaponBobSettings {
  float WalkSpeedMultiplier = 1.f;
  float RunSpeedMultiplier = 1.f;
  float EulerZAmount = 5.f, RunEulerZAmount = 5.f;  // roll, degrees
  float EulerXAmount = 5.f, RunEulerXAmount = 5.f;  // pitch, degrees
  float idleBobbingSpeed = 0.1f;                    // radians per physics step while idle; 0 switches the bob off
  float WalkOscillationAmount = 0.04f, RunOscillationAmount = 0.1f;  // metres
  float WalkLerpSpeed = 2.f, RunLerpSpeed = 4.f;    // 1/s
  KELT_RECORD(qn_WeaponBobSettings, WalkSpeedMultiplier, RunSpeedMultiplier, EulerZAmount, RunEulerZAmount,
              EulerXAmount, RunEulerXAmount, idleBobbingSpeed, WalkOscillationAmount, RunOscillationAmount,
              WalkLerpSpeed, RunLerpSpeed)
};

class qn_WeaponBob : public qn_UpdatableBehaviour, public IWeaponBob {
 public:
  KELT_UPDATE_HOOKS(qn_WeaponBob)
  qn_WeaponBobSettings settings;
  KELT_FIELDS(qn_WeaponBob, settings)

  Vector3 midpoint{0.f};       // rest position
  Vector3 localRotation{0.f};  // rest angles, degrees
  float timer = 0.f;           // phase, radians
  float bobbingSpeed = 0.f;
  float BobbingAmount = 0.f;
  float lerp = 2.f;
  float eulerZ = 0.f, eulerX = 0.f;
  float tempWalkSpeed = 0.f, tempRunSpeed = 0.f, tempIdleSpeed = 0.f;
  float waveslice = 0.f, waveslice2 = 0.f;
  bool rightFoot = false;
  bool isAim = false;
  float Intensitity = 1.f;     // the gun: 1, or 0.01 while aiming
  bool useAnimation = false;
  std::function<void(PlayerState)> AnimateCallback;

  // The weapon's animator takes the movement over (or gives it back).
  void AnimatedThis(std::function<void(PlayerState)> callback, bool useAnim);
  void SetIntensity(float intensity) override { Intensitity = intensity; }
  void SetAim(bool aiming) override { isAim = aiming; }
  int footSteps() const { return steps_; }

  void Awake() override;
  void OnUpdate() override;
  void OnFixedUpdate() override;

 private:
  void RunValues();
  void WalkValues();
  void IdleValues();
  Ref<qn_FirstPersonController> controller_;
  int steps_ = 0;
};

}  // namespace Kelt

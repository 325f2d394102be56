#pragma once
// The weapon in hand lags a little behind the mouse and eases back to its
// rest pose; a hard landing tips it down and sideways.

#include "core/updatable_behaviour.h"
#include "weapons/weapon_seams.h"

namespace Kelt {

class qn_WeaponSway : public qn_UpdatableBehaviour, public IWeaponSway {
 public:
  KELT_UPDATE_HOOKS(qn_WeaponSway)
  float maxAmount = 0.05f;      // metres
  float MovementAmount = 2.f;   // the resting Amount
  float m_Smoothness = 3.f;     // 1/s towards the swayed position
  float m_time = 0.2f;          // seconds of the landing tip
  float m_ReturnSpeed = 5.f;    // 1/s back to the rest rotation
  float SliderAmount = 12.f;    // degrees, sideways range of the landing tip
  float DownAmount = 13.f;      // degrees of the landing tip
  KELT_FIELDS(qn_WeaponSway, maxAmount, MovementAmount, m_Smoothness, m_time, m_ReturnSpeed, SliderAmount, DownAmount)

  float Amount = 2.f;  // the gun lowers it while aiming

  float Smoothness() const override { return m_Smoothness; }
  void SetSmoothness(float smoothness) override { m_Smoothness = smoothness; }
  void SetAmount(float amount) override { Amount = amount; }
  void ResetSettings() override { Amount = MovementAmount; }

  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;

 private:
  void OnSmallImpact();
  Vector3 def_{0.f};
  Quaternion DefaultRot_{Quat::identity};
  bool started_ = false;
  bool listening_ = false;
};

}  // namespace Kelt

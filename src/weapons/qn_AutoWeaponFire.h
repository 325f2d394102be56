#pragma once
// Automatic-fire assistance: while the crosshair rests on an enemy, a bar
// fills for WaitToFireTime and then the gun in hand fires by itself.

#include "core/gun_info.h"
#include "core/updatable_behaviour.h"

namespace Kelt {

class qn_AutoWeaponFire : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_AutoWeaponFire)
  float WaitToFireTime = 1.f;  // seconds on target before firing
  float ViewRange = 50.f;      // metres
  float SniperRangeMultiplier = 3.f;
  KELT_FIELDS(qn_AutoWeaponFire, WaitToFireTime, ViewRange, SniperRangeMultiplier)

  bool HitSome = false;
  float waitTime = 0.f;
  float LastOverTime = 0.f;
  qn_GunInfo ActualGun;

  static qn_AutoWeaponFire* Instance();

  // Queried by the gun each frame: true when it should fire now.
  bool Fire();

  void OnEnable() override;
  void OnDisable() override;

 private:
  void OnChangeWeapon(int gunID);
  void OnLocalDeath();
  void Reset();
  double lastContact_ = -1.0;
  bool listening_ = false;
};

}  // namespace Kelt

#pragma once
// The weapon model's running pose: while the player runs on the ground and
// the weapon neither fires nor aims, the model eases to a lowered pose (its
// reload variant while reloading), and back to rest otherwise.

#include "core/updatable_behaviour.h"

namespace Kelt {

class qn_Gun;
class qn_FirstPersonController;

class qn_WeaponMovements : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_WeaponMovements)
  Vector3 moveTo{0.f}, rotateTo{0.f};              // running pose: local position, Euler degrees
  Vector3 moveToReload{0.f}, rotateToReload{0.f};  // running pose while reloading
  float InSpeed = 15.f;                            // 1/s into the pose
  float OutSpeed = 12.f;                           // 1/s back to rest
  KELT_FIELDS(qn_WeaponMovements, moveTo, rotateTo, moveToReload, rotateToReload, InSpeed, OutSpeed)

  void Awake() override;
  void OnUpdate() override;

 private:
  Vector3 restPosition_{0.f};
  Quaternion restRotation_{Quat::identity};
  Ref<qn_FirstPersonController> controller_;
  Ref<qn_Gun> gun_;
};

}  // namespace Kelt

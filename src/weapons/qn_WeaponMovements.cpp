/*
 * Eases the weapon model between the rest pose captured in Awake and a running pose, choosing the
 * target afresh each frame from the controller and the gun, so an interrupted run turns back from
 * wherever the model is.
 */
#include "weapons/qn_WeaponMovements.h"

#include "platform/engine/time.h"
#include "player/qn_FirstPersonController.h"
#include "weapons/qn_Gun.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_WeaponMovements);

void qn_WeaponMovements::Awake() {
  qn_UpdatableBehaviour::Awake();
  restPosition_ = transform().localPosition();
  restRotation_ = transform().localRotation();
  controller_ = transform().root().gameObject().GetComponent<qn_FirstPersonController>();
  gun_ = GetComponentInParent<qn_Gun>();
}

void qn_WeaponMovements::OnUpdate() {
  qn_FirstPersonController* c = controller_.get();
  qn_Gun* gun = gun_.get();
  Transform& t = transform();
  const float dt = Time::smoothDeltaTime();
  // A missing controller or gun makes this false, which is why the branch below may dereference
  // gun unchecked.
  const bool running = c && c->VelocityMagnitude > 1.f && c->isGrounded() && c->State() == PlayerState::Running &&
                       gun && !gun->isFiring && !gun->isAiming;
  if (running) {
    const bool reloading = gun->isReloading;
    const Vector3& pos = reloading ? moveToReload : moveTo;
    const Quaternion rot = Quat::Euler(reloading ? rotateToReload : rotateTo);
    // With InSpeed 15 and a 0.016 s frame, 24% of the remaining distance is covered.
    t.SetLocalPosition(Vec3::Lerp(t.localPosition(), pos, dt * InSpeed));
    t.SetLocalRotation(Quat::Slerp(t.localRotation(), rot, dt * InSpeed));
  } else {
    t.SetLocalPosition(Vec3::Lerp(t.localPosition(), restPosition_, dt * OutSpeed));
    t.SetLocalRotation(Quat::Slerp(t.localRotation(), restRotation_, dt * OutSpeed));
  }
}

}  // namespace Kelt

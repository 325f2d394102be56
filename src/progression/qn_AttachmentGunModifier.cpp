/*
 * Puts an attachment's changes on a gun when enabled and takes them off when disabled. applied_
 * links the two: OnEnable does nothing while it is set, and OnDisable works on that gun instead of
 * looking one up again. The authored fields must stay the same in between, because the same
 * amounts are subtracted.
 */
#include "progression/qn_AttachmentGunModifier.h"

#include "weapons/qn_Gun.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AttachmentGunModifier);

qn_Gun* qn_AttachmentGunModifier::FindGun() {
  if (qn_Gun* g = m_Gun.get()) return g;
  return GetComponentInParent<qn_Gun>();
}

void qn_AttachmentGunModifier::OnEnable() {
  qn_Gun* gun = FindGun();
  if (!gun || applied_) return;
  applied_ = gun;
  if (OverrideAimPosition) {
    previousAim_ = gun->AimPosition;
    gun->AimPosition = AimPosition;
  }
  if (OverrdieFireSound) {
    previousSound_ = gun->FireSound;
    gun->FireSound = FireSound;
  }
  if (AddBullets) gun->bulletsPerClip += ExtraBullets;
  if (extraZoom != 0) gun->aimZoom += static_cast<float>(extraZoom);
  if (extraDamage != 0) gun->extraDamage = extraDamage;
  if (extraSpread != 0.f) {
    const Vector2 add{extraSpread, extraSpread};
    gun->defaultSpreadRange += add;
    gun->spreadMinMax += add;
    gun->spread += extraSpread;
  }
}

void qn_AttachmentGunModifier::OnDisable() {
  qn_Gun* gun = applied_.get();
  applied_.reset();
  if (!gun) return;
  if (OverrideAimPosition) gun->AimPosition = previousAim_;
  if (OverrdieFireSound) gun->FireSound = previousSound_;
  if (AddBullets) {
    // Clip 40 with 10 extra returns to 30, and 38 loaded rounds are cut to 30; the size never
    // drops below 1.
    gun->bulletsPerClip = std::max(1, gun->bulletsPerClip - ExtraBullets);
    gun->bulletsLeft = std::min(gun->bulletsLeft, gun->bulletsPerClip);
  }
  if (extraZoom != 0) gun->aimZoom -= static_cast<float>(extraZoom);
  // Cleared only while the value is still this attachment's own.
  if (extraDamage != 0 && gun->extraDamage == extraDamage) gun->extraDamage = 0;
  if (extraSpread != 0.f) {
    const Vector2 add{extraSpread, extraSpread};
    gun->defaultSpreadRange -= add;
    gun->spreadMinMax -= add;
  }
}

}  // namespace Kelt

/*
 * Turns shots into an upward kick and lets it fade. SetRecoil adds to the kick, and OnUpdate moves
 * the view towards it while the current gun fires. With AutomaticallyComeBack the pivot made or
 * found in Start tilts and returns to its rest pose; without it the kick goes into the mouse
 * look's vertical offset.
 */
#include "weapons/qn_Recoil.h"

#include "platform/engine/time.h"
#include "player/qn_FirstPersonController.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_GunManager.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_Recoil);

// An angle of 357 degrees becomes -3 and gives a kick of 3; an angle of 2 gives 0.
float qn_Recoil::KickOf(const Quaternion& localRotation) {
  // A positive pitch looks down: the kick is the upward part, signed, so a
  // pivot a hair below level reads as 0, never as 359 degrees of recoil.
  const float pitch = Mathf::DeltaAngle(0.f, Quat::EulerAngles(localRotation).x);
  return std::max(0.f, -pitch);
}

qn_FirstPersonController* qn_Recoil::View() const {
  return transform().root().gameObject().GetComponent<qn_FirstPersonController>();
}

void qn_Recoil::SetRecoil(float amount, float speed) {
  // Shots add up to the limit: with MaxRecoil 5, a kick of 4.5 plus 1 stays at 5.
  Recoil = Mathf::Clamp(Recoil + amount, 0.f, MaxRecoil);
  RecoilSpeed = speed;
}

void qn_Recoil::Start() {
  guns_ = GetComponentInChildren<qn_GunManager>(true);
  Transform* parent = transform().parent();
  if (parent && parent->gameObject().name() == "Recoil") {
    pivot_ = parent;
  } else {
    // Made here, not in Awake: the object tree is not being walked now.
    GameObject& pivot = GameObject::Create("Recoil", parent);
    // The pivot takes over the rig's local pose and the rig is zeroed beneath it, so the view
    // stays where it was.
    pivot.transform().SetLocalPosition(transform().localPosition());
    pivot.transform().SetLocalRotation(transform().localRotation());
    transform().SetParent(&pivot.transform(), false);
    transform().SetLocalPosition(Vec3::zero);
    transform().SetLocalRotation(Quat::identity);
    pivot_ = &pivot.transform();
  }
  initial_ = pivot_->localRotation();
}

void qn_Recoil::OnUpdate() {
  Transform* pivot = pivot_.get();
  if (!pivot) return;
  const float dt = Time::deltaTime();
  qn_GunManager* guns = guns_.get();
  qn_Gun* gun = guns ? guns->GetCurrentWeapon() : nullptr;
  const bool inHand = gun && gun->gameObject().activeInHierarchy();
  const bool firing = inHand && gun->isFiring;
  if (firing) {
    if (AutomaticallyComeBack) {
      // The tilt is applied on top of the rest pose, and it is negative because a negative pitch
      // looks up.
      const Quaternion target = initial_ * Quat::Euler(-Recoil, 0.f, 0.f);
      // Each update covers a share of the remaining way: 0.02 seconds at speed 2 closes 4 percent
      // of it.
      pivot->SetLocalRotation(Quat::Slerp(pivot->localRotation(), target, dt * RecoilSpeed));
    } else {
      lerpRecoil = Mathf::Lerp(lerpRecoil, Recoil, dt * RecoilSpeed);
      MouseLookOffset = -lerpRecoil;
      if (auto* look = View()) look->mouseLook.SetVerticalOffset(MouseLookOffset);
    }
    wasFiring = true;
    return;
  }
  if (AutomaticallyComeBack || !inHand) {
    pivot->SetLocalRotation(Quat::Slerp(pivot->localRotation(), initial_, dt * RecoilSpeed));
    // The kick is read back from the pivot, so a new burst builds on what is left: 2 degrees still
    // up plus a shot of 1 aims for 3.
    Recoil = KickOf(Quat::Inverse(initial_) * pivot->localRotation());
    return;
  }
  // This runs once when a burst ends, and wasFiring keeps later idle updates from combining the
  // offset again.
  if (wasFiring) {
    lerpRecoil = 0.f;
    Recoil = 0.f;
    MouseLookOffset = 0.f;
    if (auto* look = View()) look->mouseLook.CombineVerticalOffset();
    wasFiring = false;
  }
}

}  // namespace Kelt

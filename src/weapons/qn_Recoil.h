#pragma once
// The camera rig's recoil: a "Recoil" pivot between the rig and its parent
// kicks up with every shot and comes back when the firing stops.

#include "core/updatable_behaviour.h"
#include "platform/engine/scene.h"

namespace Kelt {

class qn_GunManager;
class qn_FirstPersonController;

class qn_Recoil : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_Recoil)
  float MaxRecoil = 5.f;  // degrees
  bool AutomaticallyComeBack = true;
  float RecoilSpeed = 2.f;
  KELT_FIELDS(qn_Recoil, MaxRecoil, AutomaticallyComeBack, RecoilSpeed)

  float Recoil = 0.f;      // degrees of kick, >= 0
  float lerpRecoil = 0.f;
  bool wasFiring = false;
  // Without AutomaticallyComeBack the mouse look carries the kick: its
  // vertical offset, in degrees.
  float MouseLookOffset = 0.f;

  void SetRecoil(float amount, float speed);
  Transform* Pivot() const { return pivot_.get(); }
  // The pivot's pitch as a kick: positive up, from a rotation's signed angle.
  static float KickOf(const Quaternion& localRotation);

  void Start() override;
  void OnUpdate() override;

 private:
  // The view that carries the kick without AutomaticallyComeBack.
  qn_FirstPersonController* View() const;
  Ref<Transform> pivot_;
  Ref<qn_GunManager> guns_;
  Quaternion initial_{Quat::identity};
};

}  // namespace Kelt

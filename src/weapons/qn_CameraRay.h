#pragma once
// On the local player's camera: while some pick-up has registered (the
// character stands in its trigger), every CheckFrameRate-th frame a short
// ray forward tells which pick-up the player looks at.

#include "core/updatable_behaviour.h"
#include "platform/physics/physics.h"

#include <cstdint>
#include <vector>

namespace Kelt {

class qn_GunPickUp;

class qn_CameraRay : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_CameraRay)

  int CheckFrameRate = 5;                        // frames between checks [>= 1]
  float DistanceCheck = 2.f;                     // metres
  LayerMask DetectLayers = 1 << Layers::Pickup;  // what the ray may hit
  KELT_FIELDS(qn_CameraRay, CheckFrameRate, DistanceCheck, DetectLayers)

  // The local character's camera ray, or null.
  static qn_CameraRay* Local();

  void Register(uint32_t id);
  void Unregister(uint32_t id);
  bool checking() const { return !activers_.empty(); }
  qn_GunPickUp* focused() const { return focused_.get(); }

  void Awake() override;
  void OnUpdate() override;

 private:
  void Unfocus();
  std::vector<uint32_t> activers_;  // registered pick-ups
  Ref<qn_GunPickUp> focused_;
  int frame_ = 0;
};

}  // namespace Kelt

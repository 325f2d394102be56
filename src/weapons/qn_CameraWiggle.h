#pragma once
// The camera pivot rolls a little with the mouse's sideways motion (half
// as much while aiming), and tips down on a hard landing.

#include "core/updatable_behaviour.h"

namespace Kelt {

class qn_CameraWiggle : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_CameraWiggle)
  float smooth = 4.f;      // 1/s
  float tiltAngle = 6.f;   // degrees
  float m_time = 0.2f;     // seconds of the landing tip
  float DownAmount = 8.f;  // degrees of the landing tip
  KELT_FIELDS(qn_CameraWiggle, smooth, tiltAngle, m_time, DownAmount)

  bool wiggle = true;  // the configuration's playerCameraWiggle, copied when enabled

  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;

 private:
  void OnSmallImpact();
  bool listening_ = false;
};

}  // namespace Kelt

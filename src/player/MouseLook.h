#pragma once
// The view rotation of the local player: yaw turns the character, pitch
// the camera pivot (clamped), both by the mouse axes or the touch pad. The
// room menu's sensitivity (its aim sensitivity while the weapon in hand
// aims) and invert flags apply when there is a room menu; the authored
// values otherwise. Nothing turns while the cursor is unlocked.

#include "platform/engine/json.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace Kelt {

class qn_GunManager;
class qn_Ladder;
class TouchPad;

class MouseLook {
 public:
  float XSensitivity = 2.f;
  float YSensitivity = 2.f;
  bool clampVerticalRotation = true;
  float MinimumX = -90.f;  // degrees
  float MaximumX = 90.f;   // degrees
  bool smooth = false;
  float smoothTime = 5.f;  // 1/s
  bool InvertVertical = false;
  bool InvertHorizontal = false;
  KELT_RECORD(MouseLook, XSensitivity, YSensitivity, clampVerticalRotation, MinimumX, MaximumX, smooth, smoothTime,
              InvertVertical, InvertHorizontal)

  Quaternion verticalOffset{Quat::identity};  // recoil carried by the view
  bool onlyCameraTransform = false;           // yaw goes to the camera (sliding)

  void Init(Transform& character, Transform& camera, qn_GunManager* guns);
  // One frame of turning (the ladder, when climbing, is faced by the caller).
  void LookRotation(Transform& character, Transform& camera, qn_Ladder* ladder);
  // Degrees of pitch the view carries on top of the aim (negative: up).
  void SetVerticalOffset(float degrees);
  void CombineVerticalOffset();
  void UseOnlyCameraRotation() { onlyCameraTransform = true; }
  // After a slide: the body takes the camera's yaw and the camera keeps only its pitch.
  void PortBodyOrientationToCamera(Transform& character, Transform& camera);
  // A turn made by someone else (the ladder facing): the targets follow it.
  void SetCharacterRotation(const Quaternion& q) { characterTarget_ = q; }

  // The camera's pitch in degrees as the clamp measures it (negative: up).
  float pitch() const;
  // Pitch measured as 2 atan(x / w), clamped to [min, max] degrees.
  static Quaternion ClampRotationAroundXAxis(Quaternion q, float minimum, float maximum);

 private:
  Quaternion characterTarget_{Quat::identity};
  Quaternion cameraTarget_{Quat::identity};  // pitch only
  float cameraYaw_ = 0.f;                    // degrees, while onlyCameraTransform
  Ref<qn_GunManager> guns_;
  Ref<TouchPad> pad_;
};

}  // namespace Kelt

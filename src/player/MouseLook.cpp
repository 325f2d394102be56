/*
 * Turns mouse or touch input into rotations of the character and its camera. Init takes the
 * starting rotations as targets; LookRotation then adds a frame's input to those targets and
 * writes them, directly or smoothed, to the transforms. Keeping targets apart from the transforms
 * lets smoothing lag without losing input. While yaw goes to the camera alone it gathers in a
 * separate angle, until PortBodyOrientationToCamera moves it into the body.
 */
#include "player/MouseLook.h"

#include "match/qn_RoomMenu.h"
#include "platform/engine/input.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"
#include "platform/engine/touch.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_GunManager.h"

#include <cmath>

namespace Kelt {

Quaternion MouseLook::ClampRotationAroundXAxis(Quaternion q, float minimum, float maximum) {
  // Near a half turn w is almost 0 and the division would blow up, so q is returned as it is.
  if (std::fabs(q.w) < 1e-6f) return q;
  q.x /= q.w;
  q.y /= q.w;
  q.z /= q.w;
  q.w = 1.f;
  // For a pure pitch, x / w is the tangent of half the angle. At 100 degrees it is about 1.19,
  // giving 100 back; clamped to 90, x becomes tan(45) = 1 and normalizing yields x = w = 0.707.
  float angleX = 2.f * Mathf::Rad2Deg * std::atan(q.x);
  angleX = Mathf::Clamp(angleX, minimum, maximum);
  q.x = std::tan(0.5f * Mathf::Deg2Rad * angleX);
  return glm::normalize(q);
}

// Call before the first LookRotation; with the targets still at identity the view would jump.
void MouseLook::Init(Transform& character, Transform& camera, qn_GunManager* guns) {
  characterTarget_ = character.localRotation();
  cameraTarget_ = camera.localRotation();
  cameraYaw_ = 0.f;
  guns_ = guns;
  pad_ = FindObjectOfType<TouchPad>(true);
}

// Leaves out verticalOffset, which counts only after CombineVerticalOffset.
float MouseLook::pitch() const {
  Quaternion q = cameraTarget_;
  return std::fabs(q.w) < 1e-6f ? 0.f : 2.f * Mathf::Rad2Deg * std::atan(q.x / q.w);
}

void MouseLook::LookRotation(Transform& character, Transform& camera, qn_Ladder*) {
  // Leaves targets and transforms alone, so smoothing pauses too.
  if (!qn_RoomMenu::CursorLockReported()) return;
  float sensX = XSensitivity, sensY = YSensitivity;
  bool invertV = InvertVertical, invertH = InvertHorizontal;
  if (qn_RoomMenu* menu = qn_RoomMenu::Instance()) {
    qn_Gun* gun = guns_ ? guns_->GetCurrentWeapon() : nullptr;
    const float s = gun && gun->isAiming ? menu->SensitivityAim : menu->Sensitivity;
    sensX = sensY = s;
    invertV = menu->InvertVertical;
    invertH = menu->InvertHorizontal;
  }
  Vector2 look;
  if (Application::isMobilePlatform()) {
    TouchPad* pad = pad_.get();
    look = pad ? pad->delta() : Vector2(0.f);
  } else {
    look = {Input::GetAxis("Mouse X"), Input::GetAxis("Mouse Y")};
  }
  // Not scaled by frame time, as the axes already hold this frame's movement: 1.5 at sensitivity 2
  // turns 3 degrees.
  float yRot = look.x * sensX * (invertH ? -1.f : 1.f);
  float xRot = look.y * sensY * (invertV ? -1.f : 1.f);
  if (onlyCameraTransform) cameraYaw_ += yRot;
  else characterTarget_ = characterTarget_ * Quat::Euler(0.f, yRot, 0.f);
  // A positive pitch looks down: the mouse moving up looks up.
  cameraTarget_ = cameraTarget_ * Quat::Euler(-xRot, 0.f, 0.f);
  // Clamps the stored target, so excess does not pile up: 88 plus 5 stops at 90, and moving back
  // responds at once.
  if (clampVerticalRotation) cameraTarget_ = ClampRotationAroundXAxis(cameraTarget_, MinimumX, MaximumX);
  // Yaw stands on the left to turn about the upright axis whatever the pitch. The offset is
  // applied after the clamp and may carry the view past the limits.
  const Quaternion cameraFinal = Quat::Euler(0.f, cameraYaw_, 0.f) * cameraTarget_ * verticalOffset;
  if (smooth) {
    // At smoothTime 5 and a 0.02 s frame, t is 0.1, a tenth of the remaining gap.
    const float t = smoothTime * Time::deltaTime();
    character.SetLocalRotation(Quat::Slerp(character.localRotation(), characterTarget_, t));
    camera.SetLocalRotation(Quat::Slerp(camera.localRotation(), cameraFinal, t));
  } else {
    character.SetLocalRotation(characterTarget_);
    camera.SetLocalRotation(cameraFinal);
  }
}

void MouseLook::SetVerticalOffset(float degrees) { verticalOffset = Quat::Euler(degrees, 0.f, 0.f); }

// Makes the offset part of the aim. The reset to identity keeps it from being applied twice.
void MouseLook::CombineVerticalOffset() {
  cameraTarget_ = cameraTarget_ * verticalOffset;
  if (clampVerticalRotation) cameraTarget_ = ClampRotationAroundXAxis(cameraTarget_, MinimumX, MaximumX);
  verticalOffset = Quat::identity;
}

void MouseLook::PortBodyOrientationToCamera(Transform& character, Transform& camera) {
  // A camera yaw of 40 degrees is added to the body and then zeroed, so the next frame does not
  // count it again. Both rotations are written at once, even with smoothing on.
  characterTarget_ = characterTarget_ * Quat::Euler(0.f, cameraYaw_, 0.f);
  cameraYaw_ = 0.f;
  onlyCameraTransform = false;
  character.SetLocalRotation(characterTarget_);
  camera.SetLocalRotation(cameraTarget_ * verticalOffset);
}

}  // namespace Kelt

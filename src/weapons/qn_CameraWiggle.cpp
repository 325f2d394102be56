/*
 * Eases the pivot's local rotation every frame towards a roll taken from the mouse, and starts a
 * tip routine on the same transform when the small-impact event fires. The wiggle flag read on
 * enabling stops only the roll, not the tip.
 */
#include "weapons/qn_CameraWiggle.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "core/input_gate.h"
#include "platform/engine/time.h"
#include "weapons/weapon_motion.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CameraWiggle);

void qn_CameraWiggle::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  wiggle = qn_GameData::Instance().playerCameraWiggle;
  if (listening_) return;
  qn_EventHandler::OnSmallImpact().Add<&qn_CameraWiggle::OnSmallImpact>(this);
  listening_ = true;
}

void qn_CameraWiggle::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (!listening_) return;
  qn_EventHandler::OnSmallImpact().Remove<&qn_CameraWiggle::OnSmallImpact>(this);
  listening_ = false;
}

void qn_CameraWiggle::OnUpdate() {
  if (!wiggle || !LookInputOpen()) return;
  // An axis value of 0.5 with a tilt of 6 gives -3 degrees; a still mouse gives 0, which brings
  // the camera back to level.
  float roll = Mathf::Clamp(-qn_Game::Input::GetAxisRaw("Mouse X") * tiltAngle, -tiltAngle, tiltAngle);
  if (qn_Game::Input::GetMouseButton(1)) roll *= 0.5f;
  Transform& t = transform();
  // At smooth 4 a 0.02 s frame covers 8% of the remaining angle.
  t.SetLocalRotation(Quat::Slerp(t.localRotation(), Quat::Euler(0.f, 0.f, roll), Time::deltaTime() * smooth));
}

void qn_CameraWiggle::OnSmallImpact() {
  StartCoroutine("Tip", TipRoutine(&transform(), Vector3(DownAmount, 0.f, 0.f), m_time));
}

}  // namespace Kelt

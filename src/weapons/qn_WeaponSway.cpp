/*
 * Offsets the weapon against the mouse movement and pulls its rotation back to rest every frame,
 * which also undoes the tip that a small-impact event starts as a routine.
 */
#include "weapons/qn_WeaponSway.h"

#include "core/event_handler.h"
#include "core/input_gate.h"
#include "platform/engine/presentation.h"
#include "platform/engine/random.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"
#include "weapons/weapon_motion.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_WeaponSway);

void qn_WeaponSway::Start() {
  def_ = transform().localPosition();
  DefaultRot_ = transform().localRotation();
  Amount = MovementAmount;
  started_ = true;
}

void qn_WeaponSway::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // Keeps the handler registered once however often this is called; OnDisable mirrors it.
  if (listening_) return;
  qn_EventHandler::OnSmallImpact().Add<&qn_WeaponSway::OnSmallImpact>(this);
  listening_ = true;
}

void qn_WeaponSway::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (!listening_) return;
  qn_EventHandler::OnSmallImpact().Remove<&qn_WeaponSway::OnSmallImpact>(this);
  listening_ = false;
}

void qn_WeaponSway::OnUpdate() {
  // Before Start has stored the rest pose, def_ is zero and easing would drag the weapon to its
  // parent's origin.
  if (!started_ || !LookInputOpen()) return;
  Transform& t = transform();
  const float smoothDt = Time::smoothDeltaTime();
  if (!Application::isMobilePlatform()) {
    const float dt = Time::deltaTime();
    // The minus sign makes the weapon trail the view. An axis value of 2 over 0.016 s with Amount
    // 2 gives -0.064, clamped to -0.05.
    const float x = Mathf::Clamp(-qn_Game::Input::GetAxisRaw("Mouse X") * dt * Amount, -maxAmount, maxAmount);
    const float y = Mathf::Clamp(-qn_Game::Input::GetAxisRaw("Mouse Y") * dt * Amount, -maxAmount, maxAmount);
    t.SetLocalPosition(Vec3::Lerp(t.localPosition(), def_ + Vector3(x, y, 0.f), smoothDt * m_Smoothness));
  }
  t.SetLocalRotation(Quat::Slerp(t.localRotation(), DefaultRot_, smoothDt * m_ReturnSpeed));
}

void qn_WeaponSway::OnSmallImpact() {
  // The impact event is not tied to this object, so an inactive weapon ignores it.
  if (!gameObject().activeInHierarchy()) return;
  StartCoroutine("Tip", TipRoutine(&transform(), Vector3(DownAmount, Random::Range(-SliderAmount, SliderAmount), 0.f), m_time));
}

}  // namespace Kelt

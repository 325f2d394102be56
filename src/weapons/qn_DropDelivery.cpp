/*
 * Runs one delivery as a single coroutine on the object that Dispatch has set up. Dispatch places
 * everything and resets the visible state first, because Deliver reads the target, the fall time
 * and the kit name from the fields. The routine then opens the beam and circle, lowers the
 * package, waits, creates the kit and destroys its own object.
 */
#include "weapons/qn_DropDelivery.h"

#include "core/text_format.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/time.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DropDelivery);

void qn_DropDelivery::Dispatch(const Vector3& position, float deliveryTime, const std::string& kitPrefab) {
  InstacePrefab = kitPrefab;
  // Deliver divides by this time, so zero or a negative value is raised to 0.01 s.
  DeliveryTime = std::max(0.01f, deliveryTime);
  target_ = position + Vector3(0.f, -0.1f, 0.f);
  transform().SetPosition(target_);
  if (Transform* package = PackageHolder.get()) package->SetPosition(target_ + Vector3(0.f, kPackageHeight, 0.f));
  if (Transform* circle = CircleTransform.get()) circle->SetLocalScale(Vector3(0.f));
  beamEnd_ = Vector3(0.f);
  timeTextShown_ = false;
  StartCoroutine("Deliver", Deliver());
}

Routine qn_DropDelivery::Deliver() {
  for (float d = 0.f; d < 1.f;) {
    // At 0.5 per second the opening takes about 2 s; with a 10 s fall and the 1.5 s wait, the kit
    // appears about 13.5 s after the start.
    d += Time::deltaTime() * kExpandSpeed;
    const float s = LineExpandCurve.Evaluate(std::min(d, 1.f));
    if (Transform* circle = CircleTransform.get()) circle->SetLocalScale(Vector3(kCircleScale) * s);
    beamEnd_ = Vector3(0.f, kPackageHeight * s, 0.f);
    // The last step does not wait, so the next phase begins in the same frame.
    if (d < 1.f) co_await NextFrame{};
  }
  if (Transform* circle = CircleTransform.get())
    if (Animator* a = circle->gameObject().GetComponent<Animator>()) a->SetEnabled(true);
  Transform* package = PackageHolder.get();
  const Vector3 start = package ? package->position() : target_ + Vector3(0.f, kPackageHeight, 0.f);
  timeTextShown_ = true;
  for (float d = 0.f; d < 1.f;) {
    d += Time::deltaTime() / DeliveryTime;
    const float t = std::min(d, 1.f);
    // The holder is looked up again each frame because the package may be gone after a wait; the
    // count-down goes on without it.
    if ((package = PackageHolder.get())) package->SetPosition(glm::mix(start, target_, DropCurve.Evaluate(t)));
    const float left = std::max(0.f, DeliveryTime - DeliveryTime * t);
    timeText_ = Text::Format("{0:00}:{1:00}", 0, left);
    if (d < 1.f) co_await NextFrame{};
  }
  co_await WaitForSeconds{kLandingWait};
  if (!DeliveryEffect.empty()) Instantiate(DeliveryEffect, target_, Quat::identity);
  if (InstacePrefab.empty() || !Instantiate(InstacePrefab, target_, Quat::identity)) Debug::Log(kNoKit);
  if (!DropSound.empty()) AudioSource::On(gameObject()).PlayOneShot(DropSound, 1.f);
  Destroy(&gameObject());
}

}  // namespace Kelt

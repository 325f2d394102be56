/*
 * SetUp stores the kit id and starts a timed routine, which raises the kit event with the marker's
 * position and that id, then destroys the object.
 */
#include "weapons/qn_DropCaller.h"

#include "core/event_handler.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DropCaller);

void qn_DropCaller::SetUp(int kitID, float delay) {
  KitID = kitID;
  StartCoroutine("Call", Call(delay));
}

Routine qn_DropCaller::Call(float delay) {
  co_await WaitForSeconds{delay};
  // Read after the wait, so the marker may still move until then.
  const Vector3 at = transform().position();
  qn_EventHandler::KitAirEvent(at, KitID);
  if (!DestroyEffect.empty()) Instantiate(DestroyEffect, at, Quat::identity);
  Destroy(&gameObject());
}

}  // namespace Kelt

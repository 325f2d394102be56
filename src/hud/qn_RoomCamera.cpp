/*
 * Keeps the active flag, can turn its own transform back to the identity rotation, and records
 * each request. The control setting is recorded but not stored here.
 */
#include "hud/qn_RoomCamera.h"

#include "platform/engine/device.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_RoomCamera);

qn_RoomCamera* qn_RoomCamera::Instance() { return FindInstance<qn_RoomCamera>(); }
void qn_RoomCamera::SetActive(bool active) {
  active_ = active;
  Record("SetActive", active);
}
void qn_RoomCamera::ResetRotation() {
  transform().SetRotation(Quat::identity);
  Record("ResetRotation");
}
void qn_RoomCamera::SetControl(bool enabled) { Record("SetControl", enabled); }

}  // namespace Kelt

/*
 * Tells gun pickups when the camera starts or stops looking at them. Rays are cast only while ids
 * are registered, and focused_ holds the pickup last told it has focus.
 */
#include "weapons/qn_CameraRay.h"

#include "platform/engine/scene.h"
#include "weapons/qn_GunPickUp.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CameraRay);

// Only the local character's camera is active: copies of other members'
// characters keep their local objects switched off.
qn_CameraRay* qn_CameraRay::Local() { return FindObjectOfType<qn_CameraRay>(); }

void qn_CameraRay::Awake() {
  qn_UpdatableBehaviour::Awake();
  // Kept at 1 or more because OnUpdate takes a remainder by it.
  CheckFrameRate = std::max(1, CheckFrameRate);
  activers_.reserve(8);
}

void qn_CameraRay::Register(uint32_t id) {
  if (std::find(activers_.begin(), activers_.end(), id) == activers_.end()) activers_.push_back(id);
}

void qn_CameraRay::Unregister(uint32_t id) {
  activers_.erase(std::remove(activers_.begin(), activers_.end(), id), activers_.end());
  // OnUpdate stops casting once the list is empty, so the focus has to be dropped here.
  if (activers_.empty()) Unfocus();
}

void qn_CameraRay::Unfocus() {
  if (qn_GunPickUp* f = focused_.get()) f->FocusThis(false);
  focused_.reset();
}

void qn_CameraRay::OnUpdate() {
  if (activers_.empty()) return;
  // With CheckFrameRate 3, one call in three casts a ray.
  if (++frame_ % CheckFrameRate != 0) return;
  RaycastHit hit;
  qn_GunPickUp* seen = nullptr;
  if (Physics::Raycast(transform().position(), transform().forward(), hit, DistanceCheck, DetectLayers) && hit.collider)
    seen = hit.collider->GetComponentInParent<qn_GunPickUp>();
  // Pickups are told only on a change, the old one before the new.
  if (seen == focused_.get()) return;
  Unfocus();
  if (!seen) return;
  focused_ = seen;
  seen->FocusThis(true);
}

}  // namespace Kelt

/*
 * Passes the animator's state changes on one layer to a per-device event; enabling registers the
 * state listener and disabling takes it off again.
 */
#include "player/qn_AnimatorReloadEvent.h"

#include "platform/engine/device.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AnimatorReloadEvent);

qn_Event<bool, Animator&, const AnimatorStateInfo&>& qn_AnimatorReloadEvent::OnTPReload() {
  static DeviceStatic<qn_Event<bool, Animator&, const AnimatorStateInfo&>> event;
  return event.get();
}

void qn_AnimatorReloadEvent::OnEnable() {
  Animator* a = GetComponent<Animator>();
  if (!a) return;
  animator_ = a;
  listener_ = a->AddStateListener([](Animator& anim, const AnimatorStateInfo& state, int layer, bool entered) {
    if (layer == kLayer) OnTPReload().Raise(entered, anim, state);
  });
}

void qn_AnimatorReloadEvent::OnDisable() {
  // The reference is empty when no animator was found or it is gone already, and a zero listener_
  // means nothing is registered.
  if (Animator* a = animator_.get(); a && listener_) a->RemoveStateListener(listener_);
  listener_ = 0;
  animator_.reset();
}

}  // namespace Kelt

#pragma once
// Sits on the third-person animator's object and tells every listener of
// the device when a state of the upper-body layer (1) is entered or left:
// the body's reload states pace the reload animation by them. Other layers
// are ignored.

#include "core/event.h"
#include "platform/engine/presentation.h"

namespace Kelt {

class qn_AnimatorReloadEvent : public Component {
 public:
  static constexpr int kLayer = 1;

  // (entered, animator, state). Per device.
  static qn_Event<bool, Animator&, const AnimatorStateInfo&>& OnTPReload();

  void OnEnable() override;
  void OnDisable() override;

 private:
  Ref<Animator> animator_;
  int listener_ = 0;
};

}  // namespace Kelt

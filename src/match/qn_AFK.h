#pragma once
// The idle kick: a member that gives no input for AFKTimeLimit seconds is
// warned for the last 10 s and then leaves the match.

#include "core/updatable_behaviour.h"
#include "platform/engine/math.h"

namespace Kelt {

class qn_AFK : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_AFK)

  float AFKTimeLimit = 60.f;  // seconds; overwritten from the configuration
  double lastInput = 0.0;     // engine time of the last input
  Vector2 oldMousePosition{0.f};
  bool Leaving = false;
  bool Watching = false;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;

 private:
  void ResetIdle();
  bool warningShown_ = false;
  int shownSeconds_ = -1;
};

}  // namespace Kelt

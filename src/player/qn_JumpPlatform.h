#pragma once
// A jump pad: the local player's character entering its trigger is thrown
// up with JumpForce (and its next landing never hurts).

#include "platform/engine/component.h"

#include <string>

namespace Kelt {

class qn_JumpPlatform : public Component {
 public:
  float JumpForce = 11.f;  // upward speed, m/s
  std::string JumpSound;
  KELT_FIELDS(qn_JumpPlatform, JumpForce, JumpSound)

  void OnTriggerEnter(Collider& other) override;
};

}  // namespace Kelt

#pragma once
// What the weapons read of the local player's movement (implemented by the
// movement controller on the character's root). Without one, the player
// counts as standing still.

#include "core/enums.h"
#include "platform/engine/math.h"

namespace Kelt {

class IPlayerMotion {
 public:
  virtual ~IPlayerMotion() = default;
  virtual PlayerState State() const = 0;
  virtual bool isCrouching() const = 0;  // the crouch flag
  virtual float RunFov() const = 0;      // degrees added to the view while running
};

}  // namespace Kelt

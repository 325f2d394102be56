#pragma once
// The kill camera made where the local player died, recorded: what it
// orbits or watches.

#include "core/enums.h"
#include "platform/engine/hud.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_KillCam : public HudPiece {
 public:
  // Orbit the killer (its actor number, 0 for a bot) or the dead body.
  void SetTarget(int killerActor, DamageCause cause, std::string_view killer, Transform* pelvis);
  void PositionedAndLookAt(Transform& target);
};

}  // namespace Kelt

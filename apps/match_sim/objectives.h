#pragma once
// Where an autopilot goes in an objective mode when it is not fighting, as
// a player reads it from the map: cover point, the nearest point its team
// does not hold; capture the flag, the enemy flag, home with it, or after
// its own flag when that is away. Read on the autopilot's own device.

#include "core/enums.h"
#include "platform/engine/math.h"

#include <optional>

namespace Kelt {

class GameObject;

struct Objective {
  Vector3 where{0.f};
  bool urgent = false;  // carrying the flag: go there even under fire
};

std::optional<Objective> ObjectiveFor(GameMode mode, Team team, const GameObject& me, const Vector3& at);

}  // namespace Kelt

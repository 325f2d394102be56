#pragma once
// What the bots read of the kill streaks: how many friendly UAVs are up (a
// UAV makes the shooting bots' minimap flash unnecessary). 0 without a
// kill-streak handler in the scene.

namespace Kelt::BotSeams {
int ActiveAUVs();
}  // namespace Kelt::BotSeams

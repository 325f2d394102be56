#pragma once
// Small pure rules of the match flow, kept apart so they can be checked
// as tables.

#include "platform/engine/math.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Kelt::MatchRules {

// "{0:00}:{1:00}" of a remaining time rounded up to whole seconds.
std::string ClockText(float secondsLeft);
// "{0:00}:{1:00}" of whole seconds played (minutes, seconds modulo 60).
std::string PlayedText(int seconds);

// Kills to deaths as the results screen shows it.
int KillDeathRatio(int kills, int deaths);
// Coins earned for a total score (a total equal to the coin value earns 0).
int CoinsFor(int totalScore, int coinScoreValue);

// Where a character appears around a spawn point: a horizontal scatter of
// `space` around it, always 0.55 above it. `insideUnitSphere` is a random
// point inside the unit sphere.
Vector3 SpawnPosition(const Vector3& point, float space, const Vector3& insideUnitSphere);
inline constexpr float kSpawnHeight = 0.55f;

// Advances a round-robin cursor over `count` entries and returns it.
int NextCursor(int& cursor, int count);

}  // namespace Kelt::MatchRules

/*
 * Pure arithmetic for clock texts, results, coins and spawning, with no state beyond the caller's
 * cursor.
 */
#include "match/match_rules.h"

#include "core/text_format.h"
#include "platform/engine/math.h"

#include <cmath>

namespace Kelt::MatchRules {

std::string ClockText(float secondsLeft) {
  const int t = Mathf::CeilToInt(secondsLeft);
  // Minutes wrap at the hour: 75.2 s rounds up to 76 and gives 01:16, while 3600 s gives 00:00.
  const int minutes = (t / 60) % 60;
  const int seconds = t % 60;
  return Text::Format("{0:00}:{1:00}", minutes, seconds);
}

std::string PlayedText(int seconds) {
  if (seconds < 0) seconds = 0;
  return Text::Format("{0:00}:{1:00}", seconds / 60, seconds % 60);
}

int KillDeathRatio(int kills, int deaths) {
  // Without kills the deaths count negatively, so 0 and 3 give -3; otherwise 7 and 2 give 3.
  if (kills <= 0) return -deaths;
  if (deaths <= 0) return kills;
  return kills / deaths;
}

int CoinsFor(int totalScore, int coinScoreValue) {
  if (totalScore > 0 && coinScoreValue > 0 && totalScore > coinScoreValue) return totalScore / coinScoreValue;
  return 0;
}

Vector3 SpawnPosition(const Vector3& point, float space, const Vector3& r) {
  return point + Vector3(r.x * space, kSpawnHeight, r.z * space);
}

int NextCursor(int& cursor, int count) {
  if (count <= 0) return -1;
  cursor = (cursor + 1) % count;
  // A negative start still lands in range: -5 of 3 becomes -1, then 2.
  if (cursor < 0) cursor += count;
  return cursor;
}

}  // namespace Kelt::MatchRules

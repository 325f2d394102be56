#pragma once
// The "KillNotifierData" settings asset: the announcement of each kill of
// a streak. One record per device, loaded by name on first use.

#include "core/kill_streak_info.h"
#include "platform/engine/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_KillNotifierData {
 public:
  std::vector<KillStreakInfo> KillsStreaks;  // entry n - 1 announces the n-th kill; later kills use the last
  KillStreakInfo headShotInfo;               // icon and sound of head shots
  float TimeToShow = 3.f;                    // seconds an announcement stays
  bool OverrideOnNewStreak = true;           // a new kill replaces the showing announcement
  bool prioretizeHeadShotNotification = false;
  KillNotifierTextType killNotifierTextType = KillNotifierTextType::KillCount;
  KELT_RECORD(qn_KillNotifierData, KillsStreaks, headShotInfo, TimeToShow, OverrideOnNewStreak,
              prioretizeHeadShotNotification, killNotifierTextType)

  static constexpr std::string_view kResourceName = "KillNotifierData";
  // Never none: a missing or damaged asset logs an error and yields an empty record.
  static qn_KillNotifierData& Instance();
  static qn_KillNotifierData FromJson(const Json& j, std::string_view source);

  // The entry at min(killNumber - 1, count - 1) (the first for killNumber
  // below 1); null when the list is empty (reported when the asset loads).
  const KillStreakInfo* GetKillStreakInfo(int killNumber) const;
};

namespace qn_KillNotifierUtils {
// 1st, 2nd, 3rd, 4th, 11th, 12th, 13th, 21st, 112th; 0 and below stay plain.
std::string AddOrdinal(int num);
}  // namespace qn_KillNotifierUtils

}  // namespace Kelt

#pragma once
// The "KillStreakData" settings asset: the streak abilities in priority
// order, with their unlock and use state in the current match. One record
// per device, loaded by name on first use.

#include "core/kill_streak_info.h"
#include "platform/engine/json.h"

#include <string_view>
#include <vector>

namespace Kelt {

class qn_KillStreakData {
 public:
  std::vector<qn_KillstreakAbilityInfo> killStreaksAbilities;  // priority order
  bool overrideUnlockNotifier = false;     // a new unlock notice replaces a showing one
  float abilityUnlockNotifierTime = 3.5f;  // seconds an unlock notice stays after its show-up
  KELT_RECORD(qn_KillStreakData, killStreaksAbilities, overrideUnlockNotifier, abilityUnlockNotifierTime)

  static constexpr std::string_view kResourceName = "KillStreakData";
  // Never none: a missing or damaged asset logs an error and yields an empty record.
  static qn_KillStreakData& Instance();
  static qn_KillStreakData FromJson(const Json& j, std::string_view source);

  // The first ability in list order that a streak of killNumber reaches and
  // that is neither available nor used: marked available and returned. At
  // most one per call; false when none.
  bool CheckKill(int killNumber, qn_KillstreakAbilityInfo*& info);
  // The first ability of that id, or null.
  qn_KillstreakAbilityInfo* GetAbility(AbilityType id);
  void ResetAll();    // clears Available and Used
  void ResetUsage();  // clears Used
};

}  // namespace Kelt

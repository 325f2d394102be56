#pragma once
// The UAV: while it works, the owner's team sees every registered enemy on
// the minimap. Created on every member from event 109; each member decides
// for itself whether it is on the owner's team.
//
// Called on: every member.

#include "killstreak/qn_KillStreakAbilityBase.h"

#include <string_view>

namespace Kelt {

class qn_UAV : public qn_KillStreakAbilityBase {
 public:
  bool isActiveForLocal = false;  // works for the local player's team

  static constexpr std::string_view kFriendlyText = "FRIENDLY AUV IN AIR";
  static constexpr std::string_view kEnemyText = "ENEMY AUV IN AIR";

  void Initialitate(float duration, int actor) override;
  void ShowEnemysInMiniMap(bool show);
  void OnFinish();

 private:
  bool finished_ = false;
};

}  // namespace Kelt

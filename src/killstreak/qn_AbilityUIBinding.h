#pragma once
// One ability's button on the ability screen: its key label and icon,
// dimmed until the ability unlocks. Visible state: "key", "icon", "state"
// ("dimmed"/"active").

#include "core/kill_streak_info.h"
#include "platform/engine/hud.h"

namespace Kelt {

class qn_AbilityUIBinding : public HudPiece {
 public:
  void Set(qn_KillstreakAbilityInfo& ability);
  void Active();
  void Disable();
  // The button was pressed: uses the ability as its key would.
  void ExecuteThis();

  qn_KillstreakAbilityInfo* ability() const { return ability_; }

 private:
  qn_KillstreakAbilityInfo* ability_ = nullptr;
};

}  // namespace Kelt

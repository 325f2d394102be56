#pragma once
// The notice of a newly unlocked ability: its name in upper case and its
// icon, for the show-up animation plus the asset's notice time.
// Visible state: "name", "icon".

#include "core/kill_streak_info.h"
#include "platform/engine/hud.h"
#include "platform/engine/routine.h"

namespace Kelt {

class qn_AbilityUnlockNotifier : public HudPiece {
 public:
  float showUpAnimationLength = 0.5f;  // seconds
  KELT_FIELDS(qn_AbilityUnlockNotifier, showUpAnimationLength)

  using HudPiece::Show;
  void Show(const qn_KillstreakAbilityInfo& ability);
  bool isShowing() const { return showing_; }

  void Awake() override;

 private:
  Routine Hold();
  bool showing_ = false;
};

}  // namespace Kelt

#pragma once
// The ability screen: one button per ability of "KillStreakData" (lit when
// unlocked, dimmed when used), the unlock notices one after another, and
// the notice an ability shows when it starts ("FRIENDLY AUV IN AIR").
// Visible state: "executerText", "executerIcon", "executerFrame"
// ("friendly"/"enemy"), "executer" ("shown"/"hidden").

#include "core/kill_streak_info.h"
#include "platform/engine/hud.h"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_AbilityUIBinding;
class qn_AbilityUnlockNotifier;

class qn_KillStreakAbilityUI : public HudPiece {
 public:
  std::string unlockSound;   // sound names
  std::string executeSound;
  KELT_FIELDS(qn_KillStreakAbilityUI, unlockSound, executeSound)

  static constexpr float kExecuterNoticeTime = 3.f;  // seconds

  static qn_KillStreakAbilityUI* Instance();

  void OnUnlock(qn_KillstreakAbilityInfo& ability);
  void OnConsumeAbility(qn_KillstreakAbilityInfo& ability);
  // Ignored while an executer notice shows.
  void ShowExecuterNotifier(std::string_view text, bool isFriendly, const qn_KillstreakAbilityInfo* ability);
  void PlayUnlockSound();
  // The unlock notice ended: the next queued one shows.
  void OnNotifierFinish();

  qn_AbilityUIBinding* BindingOf(const qn_KillstreakAbilityInfo& ability) const;
  const std::vector<Ref<qn_AbilityUIBinding>>& bindings() const { return bindings_; }

  void Start() override;

 private:
  qn_AbilityUnlockNotifier* Notifier() const;
  std::vector<Ref<qn_AbilityUIBinding>> bindings_;
  std::deque<qn_KillstreakAbilityInfo*> unlockQueue_;
  bool executerVisible_ = false;
};

}  // namespace Kelt

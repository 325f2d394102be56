/*
 * Shows an unlocked ability, holds it for a timed coroutine, then hides it and tells the ability
 * screen that the notice is over.
 */
#include "killstreak/qn_AbilityUnlockNotifier.h"

#include "core/text_format.h"
#include "killstreak/qn_KillStreakAbilityUI.h"
#include "killstreak/qn_KillStreakData.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AbilityUnlockNotifier);

void qn_AbilityUnlockNotifier::Awake() { Show(false); }

void qn_AbilityUnlockNotifier::Show(const qn_KillstreakAbilityInfo& ability) {
  showing_ = true;
  const std::string name = Text::ToUpper(ability.AbilityName);
  SetValue("name", name);
  SetValue("icon", ability.Icon);
  Show(true);
  Record("ShowUnlock", name);
  if (qn_KillStreakAbilityUI* ui = qn_KillStreakAbilityUI::Instance()) ui->PlayUnlockSound();
  // Stopping a running Hold restarts the time, so an earlier notice's timer cannot hide a newer
  // one.
  StopCoroutine("Hold");
  StartCoroutine("Hold", Hold());
}

Routine qn_AbilityUnlockNotifier::Hold() {
  co_await WaitForSeconds{showUpAnimationLength + qn_KillStreakData::Instance().abilityUnlockNotifierTime};
  // Cleared before OnNotifierFinish, so isShowing() is already false during that call.
  showing_ = false;
  Show(false);
  if (qn_KillStreakAbilityUI* ui = qn_KillStreakAbilityUI::Instance()) ui->OnNotifierFinish();
}

}  // namespace Kelt

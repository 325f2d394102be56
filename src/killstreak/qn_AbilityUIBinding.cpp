/*
 * Ties one button to one ability and keeps its visible state, dimmed at first. A press goes on to
 * the kill streak handler.
 */
#include "killstreak/qn_AbilityUIBinding.h"

#include "killstreak/qn_KillStreakHandler.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AbilityUIBinding);

void qn_AbilityUIBinding::Set(qn_KillstreakAbilityInfo& ability) {
  // Only the address is kept, so the ability must live as long as this button can use it.
  ability_ = &ability;
  SetValue("key", ability.KeyName);
  SetValue("icon", ability.Icon);
  SetValue("state", "dimmed");
}

void qn_AbilityUIBinding::Active() {
  SetValue("state", "active");
  Record("Active");
}

void qn_AbilityUIBinding::Disable() {
  SetValue("state", "dimmed");
  Record("Disable");
}

void qn_AbilityUIBinding::ExecuteThis() {
  // A dimmed button does nothing: only an unlocked, unused ability is used.
  if (!ability_ || !ability_->Available) return;
  if (qn_KillStreakHandler* handler = qn_KillStreakHandler::Instance()) handler->ConsumeAbility(*ability_);
}

}  // namespace Kelt

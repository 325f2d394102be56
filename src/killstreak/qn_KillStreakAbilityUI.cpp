/*
 * Builds the ability buttons and shows the unlock and start notices. Start creates a button per
 * settings record, and later calls find it again by the record's address. OnUnlock lights the
 * button and either shows the notice or queues it; OnNotifierFinish then moves the queue forward
 * one entry per finished notice. Start notices do not queue: one that arrives while another shows
 * is dropped.
 */
#include "killstreak/qn_KillStreakAbilityUI.h"

#include "killstreak/qn_AbilityUIBinding.h"
#include "killstreak/qn_AbilityUnlockNotifier.h"
#include "killstreak/qn_KillStreakData.h"
#include "match/qn_KillFeed.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_KillStreakAbilityUI);

qn_KillStreakAbilityUI* qn_KillStreakAbilityUI::Instance() { return FindInstance<qn_KillStreakAbilityUI>(); }

void qn_KillStreakAbilityUI::Start() {
  qn_KillFeed* feed = qn_KillFeed::Instance();
  for (auto& ability : qn_KillStreakData::Instance().killStreaksAbilities) {
    GameObject& button = GameObject::Create("Ability " + ability.AbilityName, &transform());
    auto& binding = button.AddComponent<qn_AbilityUIBinding>();
    binding.Set(ability);
    bindings_.emplace_back(&binding);
    // Ability kills carry the ability's name as their weapon: the feed shows this icon.
    if (feed) feed->AddCustomIcon(ability.AbilityName, ability.Icon);
  }
}

// Compares addresses, not ids, so callers must pass the record held by
// qn_KillStreakData::Instance() and not a copy. Null when no live button belongs to it.
qn_AbilityUIBinding* qn_KillStreakAbilityUI::BindingOf(const qn_KillstreakAbilityInfo& ability) const {
  for (auto& b : bindings_)
    if (b && b->ability() == &ability) return b.get();
  return nullptr;
}

// Prefers a notifier under this object and falls back to one elsewhere in the scene.
qn_AbilityUnlockNotifier* qn_KillStreakAbilityUI::Notifier() const {
  if (auto* n = GetComponentInChildren<qn_AbilityUnlockNotifier>(true)) return n;
  return FindInstance<qn_AbilityUnlockNotifier>();
}

void qn_KillStreakAbilityUI::OnUnlock(qn_KillstreakAbilityInfo& ability) {
  if (qn_AbilityUnlockNotifier* notice = Notifier()) {
    // Only the notice waits its turn; the button is lit at once in either case.
    if (notice->isShowing() && !qn_KillStreakData::Instance().overrideUnlockNotifier) unlockQueue_.push_back(&ability);
    else notice->Show(ability);
  }
  if (qn_AbilityUIBinding* b = BindingOf(ability)) b->Active();
}

void qn_KillStreakAbilityUI::OnConsumeAbility(qn_KillstreakAbilityInfo& ability) {
  if (qn_AbilityUIBinding* b = BindingOf(ability)) b->Disable();
}

void qn_KillStreakAbilityUI::OnNotifierFinish() {
  if (unlockQueue_.empty()) return;
  qn_KillstreakAbilityInfo* next = unlockQueue_.front();
  unlockQueue_.pop_front();
  if (qn_AbilityUnlockNotifier* notice = Notifier()) notice->Show(*next);
}

void qn_KillStreakAbilityUI::PlayUnlockSound() {
  if (AudioSource* audio = GetComponent<AudioSource>(); audio && !unlockSound.empty()) audio->PlayOneShot(unlockSound);
}

void qn_KillStreakAbilityUI::ShowExecuterNotifier(std::string_view text, bool isFriendly,
                                                  const qn_KillstreakAbilityInfo* ability) {
  // The first notice keeps the panel for its 3 seconds; the delayed call at the end clears the
  // flag, so callers have nothing to release.
  if (executerVisible_) return;
  executerVisible_ = true;
  const std::string icon = ability ? ability->Icon : std::string();
  SetValue("executerText", std::string(text));
  SetValue("executerIcon", icon);
  SetValue("executerFrame", isFriendly ? "friendly" : "enemy");
  SetValue("executer", "shown");
  Record("ShowExecuterNotifier", text, isFriendly, icon);
  if (AudioSource* audio = GetComponent<AudioSource>(); audio && !executeSound.empty()) audio->PlayOneShot(executeSound);
  Invoke("HideExecuterNotifier", kExecuterNoticeTime, [this] {
    executerVisible_ = false;
    SetValue("executer", "hidden");
  });
}

}  // namespace Kelt

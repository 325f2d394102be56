/*
 * Holds the streak ability records with their unlock and use flags, loaded once per device.
 * CheckKill raises Available, code outside this class sets Used, and the resets clear them. Other
 * classes keep pointers to these records, so the list must not be resized or replaced after
 * loading.
 */
#include "killstreak/qn_KillStreakData.h"

#include "core/settings_record.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"

#include <memory>

namespace Kelt {

namespace {
DeviceStatic<std::shared_ptr<qn_KillStreakData>> gStreakData;
}

qn_KillStreakData qn_KillStreakData::FromJson(const Json& j, std::string_view source) {
  qn_KillStreakData d = ReadSettingsRecord<qn_KillStreakData>(j, source);
  // Bad values are reported but kept, so the record stays as it was written.
  for (size_t i = 0; i < d.killStreaksAbilities.size(); ++i) {
    const auto& a = d.killStreaksAbilities[i];
    if (a.KillsRequired < 1)
      Debug::LogError(Text::Format("{0}: killStreaksAbilities[{1}] needs {2} kills; it unlocks at the first kill.",
                                   source, i, a.KillsRequired));
    if (a.WorkingTime < 0.f)
      Debug::LogError(Text::Format("{0}: killStreaksAbilities[{1}] has a negative WorkingTime.", source, i));
  }
  return d;
}

qn_KillStreakData& qn_KillStreakData::Instance() {
  auto& held = *gStreakData;
  if (!held) {
    const Json* j = Resources::LoadJson(kResourceName);
    held = std::make_shared<qn_KillStreakData>(j ? FromJson(*j, kResourceName) : qn_KillStreakData{});
  }
  return *held;
}

// The requirement is a minimum, not an exact match: if two abilities need 3 kills, kill 3 unlocks
// the first and kill 4 the second.
bool qn_KillStreakData::CheckKill(int killNumber, qn_KillstreakAbilityInfo*& info) {
  for (auto& a : killStreaksAbilities)
    if (a.KillsRequired <= killNumber && !a.Available && !a.Used) {
      a.Available = true;
      info = &a;
      return true;
    }
  info = nullptr;
  return false;
}

qn_KillstreakAbilityInfo* qn_KillStreakData::GetAbility(AbilityType id) {
  for (auto& a : killStreaksAbilities)
    if (a.abilityID == id) return &a;
  return nullptr;
}

void qn_KillStreakData::ResetAll() {
  for (auto& a : killStreaksAbilities) a.Available = a.Used = false;
}

// An ability with Available still set stays unlocked; one that was consumed can be unlocked again
// by CheckKill.
void qn_KillStreakData::ResetUsage() {
  for (auto& a : killStreaksAbilities) a.Used = false;
}

}  // namespace Kelt

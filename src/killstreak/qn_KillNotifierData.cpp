/*
 * Loads the kill announcement settings once per device and picks the entry and the ordinal text
 * for a kill number.
 */
#include "killstreak/qn_KillNotifierData.h"

#include "core/settings_record.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"

#include <algorithm>
#include <memory>

namespace Kelt {

namespace {
DeviceStatic<std::shared_ptr<qn_KillNotifierData>> gNotifierData;
}

qn_KillNotifierData qn_KillNotifierData::FromJson(const Json& j, std::string_view source) {
  qn_KillNotifierData d = ReadSettingsRecord<qn_KillNotifierData>(j, source);
  if (d.KillsStreaks.empty()) Debug::LogError(Text::Format("{0}: KillsStreaks is empty; kills are not announced.", source));
  return d;
}

qn_KillNotifierData& qn_KillNotifierData::Instance() {
  auto& held = *gNotifierData;
  if (!held) {
    const Json* j = Resources::LoadJson(kResourceName);
    // A missing asset goes through FromJson as an empty object, so the error about the empty list
    // is logged then too.
    held = std::make_shared<qn_KillNotifierData>(j ? FromJson(*j, kResourceName) : FromJson(Json::object(), kResourceName));
  }
  return *held;
}

const KillStreakInfo* qn_KillNotifierData::GetKillStreakInfo(int killNumber) const {
  // Must come first: without entries last would be -1, and std::clamp needs a lower bound not
  // above the upper one. With 5 entries, kill 7 gives index 4 and kill 0 gives index 0.
  if (KillsStreaks.empty()) return nullptr;
  const int last = static_cast<int>(KillsStreaks.size()) - 1;
  return &KillsStreaks[static_cast<size_t>(std::clamp(killNumber - 1, 0, last))];
}

std::string qn_KillNotifierUtils::AddOrdinal(int num) {
  if (num <= 0) return std::to_string(num);
  // The last two digits decide first: 111 leaves 11 and keeps "th", while 121 leaves 21 and gets
  // "st" from its last digit.
  const int hundred = num % 100;
  const char* suffix = "th";
  if (hundred < 11 || hundred > 13) {
    switch (num % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  return std::to_string(num) + suffix;
}

}  // namespace Kelt

/*
 * Loads the table of customizable weapons once per device and keeps each weapon's choice as text
 * in the local preferences. SaveAttachmentsForWeapon builds that text with CompileArray and
 * LoadAttachmentsForWeapon turns it back with ParseLine, so the two must change together. Both
 * take their key from GetWeaponKey, so renaming a weapon cuts it off from its stored choice.
 */
#include "progression/qn_CustomizerData.h"

#include "accounts/qn_DataBaseUtils.h"
#include "core/settings_record.h"
#include "core/text_format.h"
#include "core/text_split.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/resources.h"

#include <memory>

namespace Kelt {

namespace {
DeviceStatic<std::shared_ptr<qn_CustomizerData>> gCustomizerData;
}

// Camo gives null here, as camouflages are kept apart in the weapon's Camos.
const std::vector<AttachInfo>* ListCustomizer::Of(qn_AttachType type) const {
  switch (type) {
    case qn_AttachType::Suppressers: return &Suppressers;
    case qn_AttachType::Sights: return &Sights;
    case qn_AttachType::Foregrips: return &Foregrips;
    case qn_AttachType::Magazine: return &Magazines;
    default: return nullptr;
  }
}

qn_CustomizerData qn_CustomizerData::FromJson(const Json& j, std::string_view source) {
  qn_CustomizerData d = ReadSettingsRecord<qn_CustomizerData>(j, source);
  for (size_t w = 0; w < d.Weapons.size(); ++w)
    for (size_t c = 0; c < d.Weapons[w].Camos.size(); ++c) {
      // Authored values are overwritten by position. A stored choice holds this ID, so reordering
      // a weapon's Camos changes which camouflage a saved choice shows.
      d.Weapons[w].Camos[c].ID = static_cast<int>(c);
      d.Weapons[w].Camos[c].ofWeaponID = static_cast<int>(w);
    }
  return d;
}

qn_CustomizerData& qn_CustomizerData::Instance() {
  auto& held = *gCustomizerData;
  if (!held) {
    const Json* j = Resources::LoadJson(kResourceName);
    held = std::make_shared<qn_CustomizerData>(j ? FromJson(*j, kResourceName) : qn_CustomizerData{});
  }
  return *held;
}

const CustomizerInfo* qn_CustomizerData::GetWeapon(std::string_view weaponName) const {
  for (const CustomizerInfo& w : Weapons)
    if (w.WeaponName == weaponName) return &w;
  return nullptr;
}

int qn_CustomizerData::GetCustomizerID(int gunID) const {
  for (size_t i = 0; i < Weapons.size(); ++i)
    if (Weapons[i].GunID == gunID) return static_cast<int>(i);
  return 0;
}

std::string qn_CustomizerData::GetWeaponKey(std::string_view weaponName) {
  return Text::Format("cmz.att.{0}", weaponName);
}

std::string qn_CustomizerData::CompileArray(const CustomizerChoice& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
  return out;
}

std::optional<CustomizerChoice> qn_CustomizerData::ParseLine(std::string_view line) {
  // The first five parts; whatever follows them is not read.
  CustomizerChoice out{};
  size_t read = 0;
  bool ok = true;
  // The text "1,2,3,4,5,x" gives 1 to 5, since the full array ends the reading before x is parsed;
  // "1,2,x,4,5" fails on x, and "1,2,3" fails the count check after the loop.
  Text::ForEachPart(line, ',', [&](std::string_view part) {
    if (read == out.size()) return false;
    const auto v = qn_DataBaseUtils::TryParseInt(part);
    if (!v) return ok = false;
    out[read++] = *v;
    return true;
  });
  if (!ok || read < out.size()) return std::nullopt;
  return out;
}

CustomizerChoice qn_CustomizerData::LoadAttachmentsForWeapon(std::string_view weapon) const {
  const std::string key = GetWeaponKey(weapon);
  // A missing key is the normal state of a weapon never saved, so it returns without the warning.
  if (!PlayerPrefs::HasKey(key)) return {};
  const std::string text = PlayerPrefs::GetString(key);
  if (auto ids = ParseLine(text)) return *ids;
  Debug::LogWarning(Text::Format("The customization of {0} can't be read: {1}", weapon, text));
  return {};
}

void qn_CustomizerData::SaveAttachmentsForWeapon(std::string_view weapon, const CustomizerChoice& ids) const {
  PlayerPrefs::SetString(GetWeaponKey(weapon), CompileArray(ids));
  // The choice is stored even when the table has no such weapon; the last-saved position then
  // stays as it was.
  for (size_t i = 0; i < Weapons.size(); ++i)
    if (Weapons[i].WeaponName == weapon) {
      PlayerPrefs::SetInt(CURRENT_CUSTOMIZER, static_cast<int>(i));
      break;
    }
}

std::vector<std::string> qn_CustomizerData::WeaponNameList() const {
  std::vector<std::string> out;
  for (const auto& w : Weapons) out.push_back(w.WeaponName);
  return out;
}

// The order follows GlobalCamos, so a name's position equals the GlobalID by which a weapon's
// camouflage refers to it.
std::vector<std::string> qn_CustomizerData::CamoNameList() const {
  std::vector<std::string> out;
  for (const auto& c : GlobalCamos) out.push_back(c.Name);
  return out;
}

}  // namespace Kelt

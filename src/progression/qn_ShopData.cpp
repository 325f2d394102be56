/*
 * Holds the shop settings, loaded on first use and kept per device, and converts the purchase list
 * to and from its one-line text. CompilePurchases ends each entry with "-", and ReadPurchases
 * splits at the same sign, dropping the empty part that the last one leaves.
 */
#include "progression/qn_ShopData.h"

#include "accounts/qn_DataBaseUtils.h"
#include "core/settings_record.h"
#include "core/text_format.h"
#include "core/text_split.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"

#include <memory>

namespace Kelt {

namespace {
DeviceStatic<std::shared_ptr<qn_ShopData>> gShopData;
}

qn_ShopData& qn_ShopData::Instance() {
  auto& held = *gShopData;
  if (!held) {
    const Json* j = Resources::LoadJson(kResourceName);
    held = std::make_shared<qn_ShopData>(j ? ReadSettingsRecord<qn_ShopData>(*j, kResourceName) : qn_ShopData{});
  }
  return *held;
}

std::string qn_ShopData::CompilePurchases(const std::vector<qn_ShopPurchase>& purchases) {
  std::string line;
  // Types 1 and 0 with IDs 5 and 12 give "1,5-0,12-". Neither number may be negative, since a
  // minus sign would be read as the end of an entry.
  for (const qn_ShopPurchase& p : purchases) line += Text::Format("{0},{1}-", p.TypeID, p.ID);
  return line;
}

std::vector<qn_ShopPurchase> qn_ShopData::ReadPurchases(std::string_view line) {
  std::vector<qn_ShopPurchase> out;
  Text::ForEachPart(line, '-', [&](std::string_view part) {
    if (part.empty()) return;
    const size_t comma = part.find(',');
    // Without a comma both values stay empty, so the entry takes the same path as one with
    // unreadable numbers.
    const auto type = comma == std::string_view::npos ? std::nullopt : qn_DataBaseUtils::TryParseInt(part.substr(0, comma));
    const auto id = comma == std::string_view::npos ? std::nullopt : qn_DataBaseUtils::TryParseInt(part.substr(comma + 1));
    if (!type || !id) {
      Debug::LogWarning(Text::Format("A purchase entry can't be read: {0}", part));
      // Leaves only this part's callback; the parts after it are still read.
      return;
    }
    out.push_back({*type, *id});
  });
  return out;
}

}  // namespace Kelt

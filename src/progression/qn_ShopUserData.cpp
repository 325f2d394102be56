/*
 * Keeps the purchases line and the list parsed from it in step, and answers ownership checks from
 * the list.
 */
#include "progression/qn_ShopUserData.h"

#include "progression/qn_ShopData.h"

#include <algorithm>

namespace Kelt {

void qn_ShopUserData::GetInfo(const std::vector<std::string>& recordFields) {
  // Index 14 needs a record of at least 15 fields.
  SetLine(recordFields.size() > kRecordField ? recordFields[kRecordField] : std::string());
}

void qn_ShopUserData::SetLine(std::string line) {
  // Parsed before the move below takes the contents of line.
  ShopPurchases = qn_ShopData::ReadPurchases(line);
  PurchasesSource = std::move(line);
}

bool qn_ShopUserData::isItemPurchase(ShopItemType type, int id) const {
  // Type and ID must both match, since an ID counts only within its type.
  const qn_ShopPurchase wanted{ToInt(type), id};
  return std::find(ShopPurchases.begin(), ShopPurchases.end(), wanted) != ShopPurchases.end();
}

bool qn_ShopUserData::isItemPurchase(const qn_ShopItemData& item) const { return isItemPurchase(item.Type, item.ID); }

void qn_ShopUserData::AddPurchase(const qn_ShopPurchase& purchase) {
  // Duplicates are not filtered; the line is rebuilt from the whole list.
  ShopPurchases.push_back(purchase);
  PurchasesSource = qn_ShopData::CompilePurchases(ShopPurchases);
}

}  // namespace Kelt

#pragma once
// The signed-in user's purchases as the user record holds them: the line
// the account server sent and the items read from it. Every screen that
// asks whether something is owned (shop, class weapons, camouflages,
// operators) asks this record.

#include "progression/shop_records.h"

#include <string>
#include <vector>

namespace Kelt {

struct qn_ShopItemData;

class qn_ShopUserData {
 public:
  std::string PurchasesSource;               // the purchases line as received
  std::vector<qn_ShopPurchase> ShopPurchases;

  // The user record's field that holds the purchases line.
  static constexpr size_t kRecordField = 14;

  // Reads the purchases from the user record's fields; fewer fields than
  // that leave an empty list.
  void GetInfo(const std::vector<std::string>& recordFields);
  // Adopts a purchases line (as stored on the server).
  void SetLine(std::string line);

  bool isItemPurchase(ShopItemType type, int id) const;
  bool isItemPurchase(const qn_ShopItemData& item) const;
  // Appends to the list and to the line.
  void AddPurchase(const qn_ShopPurchase& purchase);
};

}  // namespace Kelt

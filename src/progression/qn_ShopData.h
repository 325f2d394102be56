#pragma once
// The "ShopData" settings asset: the shop's categories and switches, and
// the purchases line, the form in which the purchase list travels to the
// account server and is stored there: "{type},{id}-" per item, in order.
// One record per device.

#include "platform/engine/json.h"
#include "progression/shop_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_ShopData {
 public:
  std::vector<ShopCategoryInfo> categorys;  // the drop-down after "ALL"
  bool ShowFreeItems = true;                // list items that cost nothing
  bool randomizeItemsInShop = true;         // shuffle the "ALL" listing
  bool purchaseOverrideLevelLock = true;    // a bought weapon skips the level lock (customizer)
  KELT_RECORD(qn_ShopData, categorys, ShowFreeItems, randomizeItemsInShop, purchaseOverrideLevelLock)

  static constexpr std::string_view kResourceName = "ShopData";
  // Never none: a missing or damaged asset yields the defaults.
  static qn_ShopData& Instance();

  static std::string CompilePurchases(const std::vector<qn_ShopPurchase>& purchases);
  // Empty parts are skipped; a part that is not two integers is logged and
  // skipped, so one damaged entry costs only itself.
  static std::vector<qn_ShopPurchase> ReadPurchases(std::string_view line);
};

}  // namespace Kelt

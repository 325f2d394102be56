#pragma once
// One row of the shop's list: name, type, price or the owned mark, the
// type's icon and the buy button. Screen elements: "NameText", "typeText",
// "PriceText", "Icons/<item type>", "BuyButton", "BuyUI", "OwnedUI" and the
// row itself ("Row", not interactable once owned).

#include "hud/qn_ScreenHud.h"
#include "progression/shop_records.h"

#include <string>
#include <vector>

namespace Kelt::Shop {

class qn_ShopItemUI : public qn_ScreenHud {
 public:
  qn_ShopItemData Info;
  int ID = 0;
  int TypeID = 0;
  bool isOwned = false;
  // Template parts that only the unfilled template shows; removed at the first Set.
  std::vector<Ref<Component>> oneTimeUsed;

  void Set(const qn_ShopItemData& item);
  // The buy button: opens the buy window when the signed-in user can afford it.
  void OnBuy();
  // Pointer over the row: the item in the info panel.
  void OnPointerEnter();

  // "WeaponCamo" -> "WEAPON CAMO".
  static std::string TypeText(ShopItemType type);
};

}  // namespace Kelt::Shop

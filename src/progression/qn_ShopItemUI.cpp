/*
 * Shows one item in the shop's list and passes the player's actions on to the shop manager. Set
 * can be called again on the same row, so it resets what an earlier item may have left before it
 * fills in the new one. Hovering previews the item; the buy button checks sign-in, ownership and
 * coins in that order, then opens the item's preview or the window for missing coins.
 */
#include "progression/qn_ShopItemUI.h"

#include "accounts/qn_DataBase.h"
#include "core/text_format.h"
#include "platform/engine/log.h"
#include "progression/qn_ShopManager.h"

#include <cctype>

namespace Kelt::Shop {

KELT_REGISTER_COMPONENT(qn_ShopItemUI);

std::string qn_ShopItemUI::TypeText(ShopItemType type) {
  std::string spaced;
  for (char c : EnumName(type)) {
    // Each capital gets a space before it, so a name such as "WeaponCamo" becomes " Weapon Camo";
    // the leading space is cut below and the result is "WEAPON CAMO".
    if (std::isupper(static_cast<unsigned char>(c))) spaced += ' ';
    spaced += c;
  }
  const size_t first = spaced.find_first_not_of(' ');
  return Text::ToUpper(first == std::string::npos ? std::string() : spaced.substr(first));
}

void qn_ShopItemUI::Set(const qn_ShopItemData& item) {
  // All icons are hidden first, or a reused row could keep the icon of its former type.
  for (ShopItemType t : {ShopItemType::Weapon, ShopItemType::WeaponCamo, ShopItemType::PlayerSkin,
                         ShopItemType::PlayerAccesory})
    SetShown("Icons/" + std::string(EnumName(t)), false);
  Info = item;
  ID = item.ID;
  TypeID = ToInt(item.Type);
  SetText("NameText", Text::ToUpper(item.Name));
  SetText("typeText", TypeText(item.Type));
  // These components serve one filling of the row; their refs are cleared right after, so the next
  // Set starts with none.
  for (const Ref<Component>& part : oneTimeUsed)
    if (Component* c = part.get()) Destroy(c);
  oneTimeUsed.clear();
  // Ownership is looked up once here, and OnBuy and OnPointerEnter use this stored answer until
  // the next Set.
  isOwned = qn_ShopManager::IsOwned(item);
  if (isOwned) {
    SetShown("BuyUI", false);
    SetInteractable("Row", false);
    SetShown("OwnedUI", true);
  } else {
    SetText("PriceText", Text::Format("${0}", item.Price));
    SetShown("BuyUI", true);
    SetShown("BuyButton", true);
    SetInteractable("Row", true);
    SetInteractable("BuyButton", true);
    SetShown("OwnedUI", false);
  }
  // Only a weapon with its gun data gets an icon here; the other types leave all four hidden.
  if (item.Type == ShopItemType::Weapon && item.GunInfo) {
    SetShown("Icons/Weapon", true);
    SetText("Icons/Weapon", item.GunInfo->GunIcon);
  }
}

void qn_ShopItemUI::OnBuy() {
  const qn_DataBase* db = qn_DataBase::Instance();
  if (!db) return;
  // A guest is turned away as well, even if logged in.
  if (db->isGuest() || !db->isLogged()) {
    Debug::LogWarning(qn_ShopManager::kNotSignedIn);
    return;
  }
  qn_ShopManager* shop = qn_ShopManager::Instance();
  if (!shop || isOwned) return;
  // A wallet that exactly matches the price is enough. No coins are taken here; the item goes on
  // to PreviewItem with the row's position.
  if (Info.Price <= qn_ShopManager::Wallet()) {
    shop->PreviewItem(Info, transform().position());
  } else {
    shop->SetShown("NoCoinsWindow", true);
  }
}

void qn_ShopItemUI::OnPointerEnter() {
  if (qn_ShopManager* shop = qn_ShopManager::Instance()) shop->Preview(Info, isOwned);
}

}  // namespace Kelt::Shop

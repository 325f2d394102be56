/*
 * Fills one weapon button from its model and the weapon's catalogue record and decides whether it
 * can be clicked. Init settles the lock in two steps, price first and level second, and leaves the
 * result in lockStatus, which OnClick reads before it asks the manager to show the weapon.
 */
#include "progression/qn_CustomizerInfoButton.h"

#include "accounts/qn_DataBase.h"
#include "core/game_data.h"
#include "core/text_format.h"
#include "progression/qn_Customizer.h"
#include "progression/qn_CustomizerManager.h"
#include "progression/qn_LevelManager.h"
#include "progression/qn_ShopData.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CustomizerInfoButton);

void qn_CustomizerInfoButton::Init(qn_Customizer& model, qn_CustomizerManager& manager) {
  manager_ = &manager;
  WeaponID = model.WeaponID;
  const qn_GunInfo* gun = model.GetWeaponInfo();
  SetText("NameText", Text::ToUpper(gun ? gun->Name : model.WeaponName));
  SetText("Icon", gun ? gun->GunIcon : std::string());
  lockStatus = 0;
  SetInteractable("Button", true);
  const qn_DataBase* db = qn_DataBase::Instance();
  // A weapon without a record, with a price of 0 or with no account database skips the purchase
  // test and keeps status 0.
  if (gun && gun->Price > 0 && db) {
    if (!db->LocalUser.ShopData.isItemPurchase(ShopItemType::Weapon, model.WeaponID)) {
      lockStatus = 1;
      SetText("LockedText", Text::Format("PRICE: ${0}", gun->Price));
      SetInteractable("Button", false);
    } else {
      lockStatus = qn_ShopData::Instance().purchaseOverrideLevelLock ? 3 : 0;
    }
  }
  if (gun && qn_GameData::Instance().LockWeaponsByLevel && (lockStatus == 0 || lockStatus == 3) &&
      qn_LevelManager::Instance().GetLevelID() < gun->LevelUnlock) {
    lockStatus = 2;
    SetText("LockedText", Text::Format("REQUIRES LEVEL: {0}", gun->LevelUnlock));
    SetInteractable("Button", false);
  }
  SetShown("LockUI", lockStatus == 1 || lockStatus == 2);
}

void qn_CustomizerInfoButton::OnClick() {
  // Tested here as well as through the disabled "Button", so a direct call can't open a locked
  // weapon either.
  if (lockStatus == 1 || lockStatus == 2) return;
  if (qn_CustomizerManager* m = manager_.get()) m->ShowWeapon(WeaponID);
}

}  // namespace Kelt

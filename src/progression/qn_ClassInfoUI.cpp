/*
 * Fills one row of the weapon list and decides whether its button works. GetInfo sets the row's
 * values, its lock and its fade-in, and ChangeSlot later hands the remembered weapon, slot and
 * list position back to the owning scene object.
 */
#include "progression/qn_ClassInfoUI.h"

#include "accounts/qn_DataBase.h"
#include "core/game_data.h"
#include "core/text_format.h"
#include "platform/engine/time.h"
#include "progression/qn_ClassCustomize.h"
#include "progression/qn_ClassManager.h"
#include "progression/qn_LevelManager.h"

#include <algorithm>

namespace Kelt::ClassCustomization {

KELT_REGISTER_COMPONENT(qn_ClassInfoUI);

void qn_ClassInfoUI::SetInteractable(bool on) {
  interactable_ = on;
  SetValue("interactable", on ? "true" : "false");
}

void qn_ClassInfoUI::SetLock(bool on, std::string text) {
  locked_ = on;
  SetValue("lock", on ? "true" : "false");
  if (!text.empty()) SetValue("lockText", std::move(text));
}

void qn_ClassInfoUI::GetInfo(const WeaponItemData& info, int slot, int listId, qn_ClassCustomize& owner) {
  owner_ = &owner;
  gunID_ = info.GunID;
  slot_ = slot;
  listId_ = listId;
  const qn_GameData& gd = qn_GameData::Instance();
  const qn_GunInfo* gun = info.Info();
  if (gun) {
    SetValue("icon", gun->GunIcon);
    SetValue("name", Text::ToUpper(gun->Name));
  }

  // The equipped check comes first because the branches below only switch the button off, so an
  // equipped weapon stays unusable even when unlocked.
  SetInteractable(!qn_ClassManager::Instance().isEquiped(gunID_, owner.m_Class));

  qn_DataBase* db = qn_DataBase::Instance();
  if (gun && gun->Price > 0 && db) {
    // The price stays in lockText whichever way the purchase check goes, since the calls below
    // pass no text.
    SetLock(false, Text::Format("PRICE: ${0}", gun->Price));
    if (db->LocalUser.ShopData.isItemPurchase(ShopItemType::Weapon, gd.GetWeaponID(gun->Name))) {
      SetLock(false);
    } else {
      SetLock(true);
      SetInteractable(false);
    }
  } else {
    // Free weapons, and priced ones without an account object, are held back by level alone.
    SetLock(false);
    if (gun && gd.LockWeaponsByLevel && qn_LevelManager::Instance().GetLevelID() < gun->LevelUnlock) {
      SetLock(true, Text::Format("REQUIRE LEVEL: {0}", gun->LevelUnlock));
      SetInteractable(false);
    }
  }

  alpha_ = 0.f;
  SetValue("alpha", Text::FormatValue(alpha_, "F2"));
  // With the default fadeStep, position 5 waits 0.2 seconds and then takes about half a second to
  // reach full alpha.
  StartCoroutine("FadeIn", FadeIn(static_cast<float>(listId) * fadeStep));
}

Routine qn_ClassInfoUI::FadeIn(float delay) {
  if (delay > 0.f) co_await WaitForSeconds{delay};
  while (alpha_ < 1.f) {
    alpha_ = std::min(1.f, alpha_ + Time::deltaTime() * 2.f);
    SetValue("alpha", Text::FormatValue(alpha_, "F2"));
    if (alpha_ < 1.f) co_await NextFrame{};
  }
}

void qn_ClassInfoUI::ChangeSlot() {
  if (!interactable_) return;
  if (qn_ClassCustomize* owner = owner_.get()) owner->ChangeSlotClass(gunID_, slot_, listId_);
}

}  // namespace Kelt::ClassCustomization

/*
 * Answers false at once for an operator without a price or when no account object exists;
 * otherwise asks the user's purchases about the operator's position.
 */
#include "progression/qn_PlayerSelectorOwnership.h"

#include "accounts/qn_DataBase.h"

namespace Kelt::PlayerSelector {

bool IsOperatorLocked(const qn_PlayerSelectorInfo& info) {
  const qn_DataBase* db = qn_DataBase::Instance();
  if (info.Price <= 0 || !db) return false;
  const int id = qn_PlayerSelectorData::Instance().GetPlayerID(info.Name);
  return !db->LocalUser.ShopData.isItemPurchase(ShopItemType::PlayerSkin, id);
}

}  // namespace Kelt::PlayerSelector

/*
 * Edits the attachments and camouflage of one weapon model in a working choice, AttachmentsIDs,
 * and shows each change on the model at once. Awake looks up the weapon's record by name, the
 * first OnEnable loads and applies the stored choice, and the change methods alter it from there.
 * The choice is not written back until Save.
 */
#include "progression/qn_Customizer.h"

#include "accounts/qn_DataBase.h"
#include "core/game_data.h"
#include "platform/engine/random.h"
#include "platform/engine/time.h"
#include "progression/qn_AttachmentsPositions.h"
#include "progression/qn_CustomizerData.h"
#include "progression/qn_CustomizerManager.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_Customizer);

void qn_Customizer::Awake() {
  qn_UpdatableBehaviour::Awake();
  if (const CustomizerInfo* info = qn_CustomizerData::Instance().GetWeapon(WeaponName)) WeaponInfo = *info;
  Attachments.GetAttachmentInfo(WeaponName);
}

void qn_Customizer::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // Loading happens on the first enable only, so hiding and showing the model keeps unsaved edits.
  // The camouflage list below is rebuilt each time, which picks up purchases made meanwhile.
  if (!loaded_) {
    loaded_ = true;
    AttachmentsIDs = qn_CustomizerData::Instance().LoadAttachmentsForWeapon(WeaponName);
    Attachments.Apply(AttachmentsIDs);
    CamoRender.ApplyCamo(WeaponName, AttachmentsIDs[static_cast<size_t>(qn_AttachType::Camo)]);
  }
  RefreshAvailableCamos();
}

void qn_Customizer::RefreshAvailableCamos() {
  availableCamos.clear();
  if (!WeaponInfo) return;
  const qn_DataBase* db = qn_DataBase::Instance();
  const auto& globals = qn_CustomizerData::Instance().GlobalCamos;
  for (const CamoInfo& c : WeaponInfo->Camos) {
    // GlobalID is an index into the global list and is range-checked before its price is read. A
    // price of 0 counts as free; a price of 1 needs the purchase.
    const bool known = c.GlobalID >= 0 && static_cast<size_t>(c.GlobalID) < globals.size();
    const bool free = known && globals[static_cast<size_t>(c.GlobalID)].Price < 1;
    if (!db || free || db->LocalUser.ShopData.isItemPurchase(ShopItemType::WeaponCamo, c.GlobalID))
      availableCamos.push_back(c.ID);
  }
}

bool qn_Customizer::IsCamoAvailable(int camoID) const {
  return std::find(availableCamos.begin(), availableCamos.end(), camoID) != availableCamos.end();
}

void qn_Customizer::OnUpdate() {
  if (!AutoRot) return;
  const qn_CustomizerManager* manager = qn_CustomizerManager::Instance();
  const float speed = manager ? manager->AutoRotSpeed : -60.f;
  transform().Rotate({0.f, speed * Time::deltaTime(), 0.f}, true);
}

void qn_Customizer::ChangeAttachment(qn_AttachType type, int id) {
  // Camouflages take their own path because they must pass the availability check and are applied
  // by CamoRender, not by Attachments.
  if (type == qn_AttachType::Camo) {
    ChangeCamo(id);
    return;
  }
  AttachmentsIDs[static_cast<size_t>(type)] = id;
  Attachments.Apply(AttachmentsIDs);
}

bool qn_Customizer::ChangeCamo(int id) {
  if (!IsCamoAvailable(id)) return false;
  AttachmentsIDs[static_cast<size_t>(qn_AttachType::Camo)] = id;
  CamoRender.ApplyCamo(WeaponName, id);
  return true;
}

void qn_Customizer::Save() { qn_CustomizerData::Instance().SaveAttachmentsForWeapon(WeaponName, AttachmentsIDs); }

void qn_Customizer::Randomize() {
  const qn_AttachType types[] = {qn_AttachType::Suppressers, qn_AttachType::Sights, qn_AttachType::Foregrips,
                                 qn_AttachType::Magazine};
  for (qn_AttachType t : types) {
    const auto& list = Attachments.Of(t);
    // A type with no attachments keeps its present ID.
    if (!list.empty()) AttachmentsIDs[static_cast<size_t>(t)] = Random::Range(0, static_cast<int>(list.size()));
  }
  Attachments.Apply(AttachmentsIDs);
  if (availableCamos.empty()) return;
  const int camo = availableCamos[static_cast<size_t>(Random::Range(0, static_cast<int>(availableCamos.size())))];
  // The pick comes from availableCamos, so ChangeCamo accepts it; an unchanged pick is not applied
  // again.
  if (camo != AttachmentsIDs[static_cast<size_t>(qn_AttachType::Camo)]) ChangeCamo(camo);
}

void qn_Customizer::Separate() {
  Customize = !Customize;
  // Pulling the parts apart stops the rotation; joining them again does not restart it.
  if (Customize) AutoRot = false;
  qn_AttachmentsPositions* p = Positions.get() ? Positions.get() : GetComponent<qn_AttachmentsPositions>();
  const qn_CustomizerManager* manager = qn_CustomizerManager::Instance();
  if (p) p->Move(Customize, manager ? manager->DetachDuration : 0.2f);
}

void qn_Customizer::AutoRotate(bool on) { AutoRot = on; }

// The lookup goes by WeaponID while stored choices go by WeaponName, so both fields must name the
// same weapon.
const qn_GunInfo* qn_Customizer::GetWeaponInfo() const { return qn_GameData::Instance().GetWeapon(WeaponID); }

}  // namespace Kelt

/*
 * Runs the customizer scene around one current model. Awake gathers the models and makes a button
 * for each; showing a weapon schedules a swap that hides all models, activates the matching one
 * and makes it CurrentCustomizer. The attachment, camouflage, save, separate, rotate and random
 * actions then work on that model and return early while there is none. isSave drops when a weapon
 * is shown, rises in Save, and decides whether Exit leaves at once or warns first.
 */
#include "progression/qn_CustomizerManager.h"

#include "accounts/qn_DataBase.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/scene.h"
#include "progression/qn_Customizer.h"
#include "progression/qn_CustomizerData.h"
#include "progression/qn_CustomizerInfoButton.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CustomizerManager);

qn_CustomizerManager* qn_CustomizerManager::Instance() { return FindInstance<qn_CustomizerManager>(); }

void qn_CustomizerManager::Awake() {
  for (qn_Customizer* c : FindObjectsOfType<qn_Customizer>(true)) models_.emplace_back(c);
  savedWeaponID = PlayerPrefs::GetInt(qn_CustomizerData::CURRENT_CUSTOMIZER, defaultFirstWeapon);
  // This only schedules the swap, so the buttons below are built before a model becomes current.
  // With the default ChangeDuration of 0.4 the first model appears 0.2 seconds later.
  ShowWeapon(savedWeaponID);
  isSave = false;
  Transform* panel = transform().Find("WeaponButtons");
  for (const auto& m : models_) {
    qn_Customizer* model = m.get();
    if (!model) continue;
    // Without a "WeaponButtons" child the buttons hang directly under this object.
    GameObject& go = GameObject::Create(model->WeaponName, panel ? panel : &transform());
    auto& button = go.AddComponent<qn_CustomizerInfoButton>();
    button.Init(*model, *this);
    buttons_.emplace_back(&button);
  }
}

// References whose model is gone are left out, so callers can use each pointer without a null
// test.
std::vector<qn_Customizer*> qn_CustomizerManager::AllCustom() const {
  std::vector<qn_Customizer*> out;
  for (const auto& m : models_)
    if (qn_Customizer* c = m.get()) out.push_back(c);
  return out;
}

std::vector<qn_CustomizerInfoButton*> qn_CustomizerManager::WeaponButtons() const {
  std::vector<qn_CustomizerInfoButton*> out;
  for (const auto& b : buttons_)
    if (qn_CustomizerInfoButton* c = b.get()) out.push_back(c);
  return out;
}

void qn_CustomizerManager::ShowWeapon(int id) {
  isSave = false;
  Record("Play", "Change");
  // Drops a swap still waiting from an earlier pick. When weapons are picked in quick succession,
  // only the last id is swapped in.
  CancelInvoke("SwapModel");
  Invoke("SwapModel", ChangeDuration * 0.5f, [this, id] { SwapModel(id); });
}

// Everything is hidden before the match is activated, so two models are not left visible together.
// If models share an id, the first one wins, because the loop returns there. Both labels are
// refreshed here since each model carries its own Customize and AutoRot state.
void qn_CustomizerManager::SwapModel(int id) {
  for (qn_Customizer* c : AllCustom()) c->gameObject().SetActive(false);
  for (qn_Customizer* c : AllCustom())
    if (c->WeaponID == id) {
      c->gameObject().SetActive(true);
      CurrentCustomizer = c;
      SetText("SeparateButton", c->Customize ? "UNITE" : "SEPARATE");
      SetText("AutoRotateButton", c->AutoRot ? "AUTOROTATE [ON]" : "AUTOROTATE [OFF]");
      return;
    }
}

void qn_CustomizerManager::ChangeAttachWindow(const std::vector<AttachInfo>& list, qn_AttachType type) {
  attachButtons.clear();
  shownType = type;
  const qn_Customizer* current = CurrentCustomizer.get();
  // The choice array is indexed by the attachment type. With no current model, -1 stands for
  // "nothing chosen", so entries with IDs of 0 and up all stay clickable.
  const int chosen = current ? current->AttachmentsIDs[static_cast<size_t>(type)] : -1;
  for (size_t i = 0; i < list.size(); ++i) {
    ListButton b;
    b.Name = list[i].Name;
    b.ID = list[i].ID;
    b.interactable = list[i].ID != chosen;
    // Entries fade in one after another: the first at once, the fourth (i = 3) after 3 * 0.04 =
    // 0.12 seconds.
    b.fadeDelay = static_cast<float>(i) * kButtonFadeStep;
    attachButtons.push_back(std::move(b));
  }
}

void qn_CustomizerManager::ShowCamos(const std::string& weaponName) {
  // Cleared before the lookup, so an unknown weapon name leaves an empty list instead of the
  // previous weapon's camouflages.
  camoButtons.clear();
  const qn_CustomizerData& data = qn_CustomizerData::Instance();
  const CustomizerInfo* weapon = data.GetWeapon(weaponName);
  if (!weapon) return;
  const qn_DataBase* db = qn_DataBase::Instance();
  const qn_Customizer* current = CurrentCustomizer.get();
  const int chosen = current ? current->AttachmentsIDs[static_cast<size_t>(qn_AttachType::Camo)] : -1;
  for (const CamoInfo& c : weapon->Camos) {
    ListButton b;
    b.ID = c.ID;
    // GlobalID is an index into GlobalCamos. A negative or too large one gives no global entry,
    // and with it no price, so such a camouflage is listed without a block.
    const GlobalCamo* global = c.GlobalID >= 0 && static_cast<size_t>(c.GlobalID) < data.GlobalCamos.size()
                                   ? &data.GlobalCamos[static_cast<size_t>(c.GlobalID)]
                                   : nullptr;
    b.Name = !c.OverridePreview.empty() ? c.OverridePreview : global ? global->Preview : std::string();
    b.interactable = c.ID != chosen;
    if (global && global->Price > 0 && db) {
      // The purchase is looked up by GlobalID, not by the weapon's own camouflage ID, so one
      // purchase covers every weapon entry that points to the same global camouflage.
      if (!db->LocalUser.ShopData.isItemPurchase(ShopItemType::WeaponCamo, c.GlobalID)) {
        b.blocked = true;
        b.priceText = Text::Format("${0}", global->Price);
        b.interactable = false;
      }
    }
    camoButtons.push_back(std::move(b));
  }
}

void qn_CustomizerManager::OnSelectAttachment(qn_AttachType type, int id) {
  qn_Customizer* current = CurrentCustomizer.get();
  if (!current) return;
  current->ChangeAttachment(type, id);
  Record("Play", "ChangeMovement");
  Record("PlaySound", "change");
}

void qn_CustomizerManager::OnSelectCamo(int id) {
  qn_Customizer* current = CurrentCustomizer.get();
  // A camouflage not bought stays locked, whichever way the choice came.
  if (!current || !current->ChangeCamo(id)) return;
  Record("Play", "CamoChangeEffect");
  Record("PlaySound", "camo");
}

void qn_CustomizerManager::Save() {
  qn_Customizer* current = CurrentCustomizer.get();
  if (!current) return;
  isLoading = true;
  SetShown("LoadingUI", true);
  current->Save();
  // Set before the two-second loading display ends, so Exit already leaves without a warning
  // during that time. FinishSave only takes the display down.
  isSave = true;
  Invoke("FinishSave", 2.f, [this] {
    isLoading = false;
    SetShown("LoadingUI", false);
  });
}

void qn_CustomizerManager::Exit() {
  if (isSave) return ForceExit();
  SetShown("UnsavedWarning", true);
  Record("Play", "show");
}

void qn_CustomizerManager::ForceExit() { Device::Current().scenes().LoadScene(ReturnScene); }

void qn_CustomizerManager::Separate() {
  qn_Customizer* current = CurrentCustomizer.get();
  if (!current) return;
  current->Separate();
  SetText("SeparateButton", current->Customize ? "UNITE" : "SEPARATE");
  SetText("AutoRotateButton", current->AutoRot ? "AUTOROTATE [ON]" : "AUTOROTATE [OFF]");
}

void qn_CustomizerManager::AutoRotate() {
  qn_Customizer* current = CurrentCustomizer.get();
  if (!current) return;
  current->AutoRotate(!current->AutoRot);
  SetText("AutoRotateButton", current->AutoRot ? "AUTOROTATE [ON]" : "AUTOROTATE [OFF]");
}

void qn_CustomizerManager::Randomize() {
  qn_Customizer* current = CurrentCustomizer.get();
  if (!current) return;
  // Remembered before the random choice so that the effect is recorded only for a real change:
  // going from camouflage 2 to 2 again plays nothing.
  const int camo = current->AttachmentsIDs[static_cast<size_t>(qn_AttachType::Camo)];
  current->Randomize();
  if (current->AttachmentsIDs[static_cast<size_t>(qn_AttachType::Camo)] != camo) Record("Play", "CamoChangeEffect");
}

}  // namespace Kelt

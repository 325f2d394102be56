/*
 * Runs the class-customization screen on top of the class manager, which holds the loadouts being
 * edited. Awake copies the manager's current class, and Start shows its weapons. ShowList fills
 * the list for one slot and remembers that slot in CurrentSlot; ChangeSlotClass then writes the
 * picked weapon into that slot of the manager's loadout. Edits therefore reach the manager at
 * once, and SaveClass asks it to save them. The "saveButton" flag is raised by an edit and lowered
 * by a save.
 */
#include "progression/qn_ClassCustomize.h"

#include "core/game_data.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/net/network.h"
#include "progression/qn_ClassButtonHandler.h"
#include "progression/qn_ClassInfoUI.h"
#include "progression/qn_ClassManager.h"

namespace Kelt::ClassCustomization {

KELT_REGISTER_COMPONENT(qn_ClassCustomize);

namespace {

// The loadout field a list slot chooses: 0 primary, 1 secondary, 2 knife
// (Perks), 3 grenade (Letal).
int* CustomizeSlotField(qn_PlayerClassLoadout& l, int slot) {
  switch (slot) {
    case 0: return &l.Primary;
    case 1: return &l.Secondary;
    case 2: return &l.Perks;
    case 3: return &l.Letal;
    default: return nullptr;
  }
}

// Slot 2 with "icon" gives "slot2.icon".
std::string SlotKey(int slot, const char* what) { return Text::Format("slot{0}.{1}", slot, what); }

}  // namespace

qn_ClassCustomize* qn_ClassCustomize::Instance() { return FindInstance<qn_ClassCustomize>(); }

void qn_ClassCustomize::Awake() {
  // The scene is played outside any room.
  NetworkClient& net = NetworkClient::Current();
  if (net.isConnected()) net.Disconnect();
  qn_ClassManager& manager = qn_ClassManager::Instance();
  // Init comes before the class is read, so the screen starts from the value the manager holds
  // after it.
  manager.Init();
  m_Class = manager.m_Class;
  SetFlag("saveButton", false);
  SetFlag("loading", false);
}

void qn_ClassCustomize::Start() {
  SetValue("className", Text::ToUpper(std::string(EnumName(m_Class)) + " Class"));
  ShowClassWeapons();
  HighlightButtons();
}

// Assault and any value without a case share the last return, so there is always a list to refer
// to.
const ClassWeapons& qn_ClassCustomize::WeaponsOf(PlayerClass playerClass) const {
  switch (playerClass) {
    case PlayerClass::Engineer: return engineerWeapons;
    case PlayerClass::Support: return supportWeapons;
    case PlayerClass::Recon: return reconWeapons;
    case PlayerClass::Assault: break;
  }
  return assaultWeapons;
}

void qn_ClassCustomize::ChangeClass(PlayerClass playerClass) {
  qn_ClassManager& manager = qn_ClassManager::Instance();
  // Skipped only when the screen and the manager both hold this class already; if they differ, the
  // choice is stored again.
  if (playerClass == m_Class && playerClass == manager.m_Class) return;
  m_Class = playerClass;
  manager.m_Class = playerClass;
  qn_ClassManager::StorePlayerClass(playerClass);
  SetValue("className", Text::ToUpper(std::string(EnumName(playerClass)) + " Class"));
  // ShowSlot leaves a slot untouched when it finds no weapon, so without this the previous class's
  // values would stay on screen.
  ClearSlotDisplays();
  ShowClassWeapons();
  PlayerPrefs::SetInt(qn_ClassManager::kClassIDKey, qn_ClassManager::ClassIdOf(playerClass));
  HighlightButtons();
}

void qn_ClassCustomize::ClearSlotDisplays() {
  for (int i = 0; i < kListSlots; ++i) {
    SetValue(SlotKey(i, "name"), "None");
    SetValue(SlotKey(i, "icon"), "");
    for (const char* bar : {"damage", "accuracy", "fireRate"}) SetValue(SlotKey(i, bar), "0");
  }
}

void qn_ClassCustomize::ShowSlot(int slot, int gunID) {
  const qn_GunInfo* gun = qn_GameData::Instance().GetWeapon(gunID);
  if (!gun) return;
  SetValue(SlotKey(slot, "name"), Text::ToUpper(gun->Name));
  SetValue(SlotKey(slot, "icon"), gun->GunIcon);
  SetValue(SlotKey(slot, "damage"), std::to_string(gun->Damage));
  SetValue(SlotKey(slot, "accuracy"), std::to_string(gun->Accuracy));
  SetValue(SlotKey(slot, "fireRate"), Text::FormatValue(gun->FireRate, "F2"));
}

void qn_ClassCustomize::ShowClassWeapons() {
  qn_PlayerClassLoadout* l = qn_ClassManager::Instance().Loadout(m_Class);
  if (!l) return;
  // CustomizeSlotField's result is used unchecked here, so each index below kListSlots needs a
  // case there.
  for (int i = 0; i < kListSlots; ++i) ShowSlot(i, *CustomizeSlotField(*l, i));
}

void qn_ClassCustomize::HighlightButtons() {
  // Sets every button found, not just the new one, so the previously highlighted button shrinks
  // back.
  for (qn_ClassButtonHandler* b : FindObjectsOfType<qn_ClassButtonHandler>(true))
    b->Highlight(b->m_PlayerClass == m_Class);
}

bool qn_ClassCustomize::isAllowedWeapon(const qn_GunInfo& gunInfo, int slot) const {
  switch (slot) {
    case 0: return PrimaryAllowedWeapons.Allows(gunInfo.Type);
    case 1: return SecondaryAllowedWeapons.Allows(gunInfo.Type);
    case 2: return KnifeAllowedWeapons.Allows(gunInfo.Type);
    case 3: return GrenadesAllowedWeapons.Allows(gunInfo.Type);
    default: return false;
  }
}

// The result is a position in the class's full list, disabled entries included; the first match
// wins and -1 means the class does not offer the weapon. With IDs 4, 9, 9, asking for 9 gives 1.
int qn_ClassCustomize::GetListId(PlayerClass playerClass, int gunId) const {
  const auto& all = WeaponsOf(playerClass).AllWeapons;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].GunID == gunId) return static_cast<int>(i);
  return -1;
}

void qn_ClassCustomize::ClearRows() {
  for (auto& r : rows_)
    if (qn_ClassInfoUI* row = r.get()) Destroy(&row->gameObject());
  rows_.clear();
}

void qn_ClassCustomize::ShowList(int slot) {
  // ChangeSlotClass relies on this to know which loadout field a pick belongs to.
  CurrentSlot = slot;
  ClearRows();
  Transform* parent = ListPanel.get();
  if (!parent) parent = &transform();
  const auto& all = WeaponsOf(m_Class).AllWeapons;
  for (size_t i = 0; i < all.size(); ++i) {
    const WeaponItemData& entry = all[i];
    const qn_GunInfo* info = entry.Info();
    // A row needs a catalogue entry, an enabled weapon and a type the slot accepts.
    if (!info || !entry.isEnabled || !isAllowedWeapon(*info, slot)) continue;
    GameObject& go = GameObject::Create(entry.Name, parent);
    auto& row = go.AddComponent<qn_ClassInfoUI>();
    // The index passed is the position in AllWeapons, not the row number: if entry 1 is filtered
    // out, the second row gets 2.
    row.GetInfo(entry, slot, static_cast<int>(i), *this);
    rows_.emplace_back(&row);
  }
}

// Only the weapon ID is used; the slot comes from CurrentSlot, as set by the last ShowList.
// Without a loadout or a matching field nothing changes and no save is offered.
void qn_ClassCustomize::ChangeSlotClass(int id, int /*slot*/, int /*listid*/) {
  qn_PlayerClassLoadout* l = qn_ClassManager::Instance().Loadout(m_Class);
  int* field = l ? CustomizeSlotField(*l, CurrentSlot) : nullptr;
  if (!field) return;
  *field = id;
  ShowSlot(CurrentSlot, id);
  if (CloseListOnChangeWeapon) ClearRows();
  SetFlag("saveButton", true);
}

void qn_ClassCustomize::ChangeKit(int kit) {
  qn_ClassManager::Instance().ClassKit = kit;
  SetFlag("saveButton", true);
}

void qn_ClassCustomize::SaveClass() {
  SetFlag("loading", true);
  // The save may finish after this object is gone, so the callbacks hold a reference and test it,
  // once when the save ends and again after the delay. "loading" stays up until that delay has
  // passed.
  Ref<qn_ClassCustomize> self(this);
  qn_ClassManager::Instance().SaveClass([self] {
    if (qn_ClassCustomize* c = self.get()) c->Invoke("HideLoading", kLoadingHideDelay, [self] {
      if (qn_ClassCustomize* s = self.get()) s->SetFlag("loading", false);
    });
  });
  // Lowered right away, without waiting for the save to finish; a further edit raises it again.
  SetFlag("saveButton", false);
}

void qn_ClassCustomize::ReturnToScene() {
  if (SceneToReturn.empty()) {
    Debug::LogWarning("No scene to return to from the class customization.");
    return;
  }
  Device::Current().scenes().LoadScene(SceneToReturn);
}

// Rows destroyed elsewhere are left out, so the result can be shorter than rows_.
std::vector<qn_ClassInfoUI*> qn_ClassCustomize::Rows() const {
  std::vector<qn_ClassInfoUI*> out;
  for (const auto& r : rows_)
    if (qn_ClassInfoUI* row = r.get()) out.push_back(row);
  return out;
}

}  // namespace Kelt::ClassCustomization

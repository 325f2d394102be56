/*
 * Keeps the working loadouts of the four classes, the current class and the kit, and moves them
 * between storage and play. Instance loads the authored defaults, then GetID builds each working
 * copy from the account's joined text or from one local key per class. SetUpClasses turns the
 * current class's copy into guns, and SaveClass writes the copies back. Edits made through Loadout
 * reach storage only when SaveClass runs.
 */
#include "progression/qn_ClassManager.h"

#include "accounts/qn_DataBase.h"
#include "core/properties_keys.h"
#include "core/settings_record.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/resources.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_GunManager.h"

#include <array>
#include <memory>

namespace Kelt {

namespace {

DeviceStatic<std::shared_ptr<qn_ClassManager>> gClassManager;

// The order of the all-loadouts text and of the local reads.
constexpr std::array<PlayerClass, 4> kStoredOrder = {PlayerClass::Assault, PlayerClass::Engineer, PlayerClass::Recon,
                                                     PlayerClass::Support};

std::string ClassNameOf(PlayerClass c) {
  const std::string_view name = EnumName(c);
  return name.empty() ? std::to_string(static_cast<int>(c)) : std::string(name);
}

}  // namespace

qn_ClassManager qn_ClassManager::FromJson(const Json& j, std::string_view source) {
  return ReadSettingsRecord<qn_ClassManager>(j, source);
}

qn_ClassManager& qn_ClassManager::Instance() {
  auto& held = *gClassManager;
  if (!held) {
    const Json* j = Resources::LoadJson(kResourceName);
    // The record is put in held before Init runs, so a call to Instance during loading would get
    // this same object instead of starting a second load.
    held = std::make_shared<qn_ClassManager>(j ? FromJson(*j, kResourceName) : qn_ClassManager{});
    held->Init();
  }
  return *held;
}

std::optional<qn_PlayerClassLoadout>* qn_ClassManager::Slot(PlayerClass c) {
  switch (c) {
    case PlayerClass::Assault: return &assault_;
    case PlayerClass::Engineer: return &engineer_;
    case PlayerClass::Support: return &support_;
    case PlayerClass::Recon: return &recon_;
  }
  return nullptr;
}

// The pointer leads into the record's own optional, so writes through it change the working copy
// directly.
qn_PlayerClassLoadout* qn_ClassManager::Loadout(PlayerClass c) {
  std::optional<qn_PlayerClassLoadout>* s = Slot(c);
  return s && *s ? &**s : nullptr;
}

const qn_PlayerClassLoadout* qn_ClassManager::Loadout(PlayerClass c) const {
  return const_cast<qn_ClassManager*>(this)->Loadout(c);
}

const qn_PlayerClassLoadout* qn_ClassManager::DefaultLoadout(PlayerClass c) const {
  switch (c) {
    case PlayerClass::Assault: return &DefaultAssaultClass;
    case PlayerClass::Engineer: return &DefaultEngineerClass;
    case PlayerClass::Support: return &DefaultSupportClass;
    case PlayerClass::Recon: return &DefaultReconClass;
  }
  return nullptr;
}

std::string qn_ClassManager::LoadoutKey(PlayerClass c) { return Text::Format(LOADOUT_KEY_FORMAT, ClassNameOf(c)); }

// This numbering puts Support at 2 and Recon at 3, while kStoredOrder puts Recon before Support,
// so one cannot stand in for the other. ClassFromId is the inverse and has to change with it.
int qn_ClassManager::ClassIdOf(PlayerClass c) {
  switch (c) {
    case PlayerClass::Assault: return 0;
    case PlayerClass::Engineer: return 1;
    case PlayerClass::Support: return 2;
    case PlayerClass::Recon: return 3;
  }
  return 0;
}

std::optional<PlayerClass> qn_ClassManager::ClassFromId(int id) {
  switch (id) {
    case 0: return PlayerClass::Assault;
    case 1: return PlayerClass::Engineer;
    case 2: return PlayerClass::Support;
    case 3: return PlayerClass::Recon;
    default: return std::nullopt;
  }
}

PlayerClass qn_ClassManager::StoredPlayerClass() {
  const int v = PlayerPrefs::GetInt(PropertiesKeys::PlayerClassKey(), 0);
  // The cast happens only for 1 to 3, so a stored 7 or -1 gives Assault.
  return v >= 1 && v <= 3 ? static_cast<PlayerClass>(v) : PlayerClass::Assault;
}

void qn_ClassManager::StorePlayerClass(PlayerClass c) {
  PlayerPrefs::SetInt(PropertiesKeys::PlayerClassKey(), static_cast<int>(c));
}

// A damaged text (only damaged storage or a bad account reply holds one)
// keeps the class's default rather than leaving it without weapons.
void qn_ClassManager::ReadInto(PlayerClass c, std::string_view text, int index) {
  std::optional<qn_PlayerClassLoadout>* s = Slot(c);
  const qn_PlayerClassLoadout* def = DefaultLoadout(c);
  if (!s || !def) return;
  // Reading goes into a copy of the default, so a failed read cannot leave a half-filled working
  // copy. A negative index means the text holds one loadout; 0 or more picks one out of the joined
  // text.
  qn_PlayerClassLoadout copy = *def;
  const bool read = index < 0 ? copy.FromString(text) : copy.FromString(text, index);
  if (!read)
    Debug::LogWarning(Text::Format("The stored loadout of the class {0} cannot be read ('{1}'); its default is used.",
                                   ClassNameOf(c), std::string(text.substr(0, 64))));
  *s = read ? copy : *def;
}

void qn_ClassManager::GetID() {
  if (PlayerPrefs::HasKey(kClassIDKey)) {
    // An unknown stored number, such as 9, leaves m_Class as it was.
    if (std::optional<PlayerClass> c = ClassFromId(PlayerPrefs::GetInt(kClassIDKey, 0))) m_Class = *c;
  } else {
    m_Class = PlayerClass::Assault;
  }

  if (qn_DataBase* db = qn_DataBase::Instance()) {
    const qn_UserMetaData::RawData& meta = db->LocalUser.metaData.rawData;
    ClassKit = meta.ClassKit;
    // An account without loadouts falls through to the local store, where ClassKit is read again
    // and replaces the value just taken from the account.
    if (!meta.WeaponsLoadouts.empty()) {
      // The position in kStoredOrder is the index in the joined text, so index 2 is Recon.
      for (size_t i = 0; i < kStoredOrder.size(); ++i)
        ReadInto(kStoredOrder[i], meta.WeaponsLoadouts, static_cast<int>(i));
      return;
    }
  } else {
    Debug::Log(kNotLogged);
  }

  ClassKit = PlayerPrefs::GetInt(kClassKitKey, 0);
  for (PlayerClass c : kStoredOrder) {
    const std::string text = PlayerPrefs::GetString(LoadoutKey(c), DefaultLoadout(c)->ToString());
    ReadInto(c, text, -1);
  }
}

void qn_ClassManager::SetUpClasses(qn_GunManager& gunManager) {
  // One empty copy stands for all four, since GetID fills them together.
  if (!assault_) GetID();
  const qn_PlayerClassLoadout* l = Loadout(m_Class);
  if (!l) {
    Debug::LogError(std::string(kNoLoadout) + ClassNameOf(m_Class));
    return;
  }
  // This order fixes the gun manager's slots: Letal goes to index 2 and Perks to index 3.
  const std::array<int, 4> ids = {l->Primary, l->Secondary, l->Letal, l->Perks};
  for (size_t i = 0; i < ids.size(); ++i) gunManager.PlayerEquip[i] = gunManager.GetGunOnListById(ids[i]);
}

std::string qn_ClassManager::AllLoadoutsText() const {
  std::string all;
  for (PlayerClass c : kStoredOrder) {
    const qn_PlayerClassLoadout* l = Loadout(c);
    if (!all.empty()) all += ',';
    // A class with no working copy contributes its default, so the text holds four entries and the
    // positions read by GetID stay aligned.
    all += (l ? *l : *DefaultLoadout(c)).ToString();
  }
  return all;
}

void qn_ClassManager::SaveClass(std::function<void()> callback) {
  // Local first: the account's callback may run at once and start a scene change.
  for (PlayerClass c : kStoredOrder) {
    const qn_PlayerClassLoadout* l = Loadout(c);
    PlayerPrefs::SetString(LoadoutKey(c), (l ? *l : *DefaultLoadout(c)).ToString());
  }
  PlayerPrefs::SetInt(kClassKitKey, ClassKit);
  if (qn_DataBase* db = qn_DataBase::Instance()) {
    qn_UserMetaData::RawData& meta = db->LocalUser.metaData.rawData;
    meta.WeaponsLoadouts = AllLoadoutsText();
    meta.ClassKit = ClassKit;
    db->SaveUserMetaData(std::move(callback));
    return;
  }
  if (callback) callback();
}

bool qn_ClassManager::isEquiped(int gunID, PlayerClass playerClass) const {
  const qn_PlayerClassLoadout* l = Loadout(playerClass);
  if (!l) return false;
  return gunID == l->Primary || gunID == l->Secondary || gunID == l->Perks || gunID == l->Letal;
}

// Removes the four loadout keys only; the working copies stay, so a later SaveClass writes the
// keys again.
void qn_ClassManager::DeleteKeys() {
  for (PlayerClass c : kStoredOrder) PlayerPrefs::DeleteKey(LoadoutKey(c));
}

}  // namespace Kelt

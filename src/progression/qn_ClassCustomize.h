#pragma once
// The class-customization scene: pick a class, see its four weapons, open
// the list of one slot, choose a weapon from it, pick a kit, save. The
// choices live in the class manager's working copies until saved.
// Visible state: "className"; per list slot i (0 primary, 1 secondary,
// 2 knife, 3 grenade) "slot{i}.name", "slot{i}.icon", "slot{i}.damage",
// "slot{i}.accuracy", "slot{i}.fireRate"; "saveButton" and "loading"
// ("true"/"false").

#include "core/enums.h"
#include "platform/engine/hud.h"
#include "platform/engine/scene.h"
#include "progression/class_customization_types.h"

#include <string>
#include <vector>

namespace Kelt {
struct qn_GunInfo;
struct qn_PlayerClassLoadout;
}  // namespace Kelt

namespace Kelt::ClassCustomization {

class qn_ClassInfoUI;
class qn_ClassButtonHandler;

class qn_ClassCustomize : public HudPiece {
 public:
  std::string SceneToReturn;
  bool CloseListOnChangeWeapon = true;
  ClassWeapons assaultWeapons, engineerWeapons, supportWeapons, reconWeapons;
  ClassAllowedWeaponsType PrimaryAllowedWeapons, SecondaryAllowedWeapons, KnifeAllowedWeapons, GrenadesAllowedWeapons;
  SceneRef<Transform> ListPanel;  // parent of the rows; this object without one
  KELT_FIELDS(qn_ClassCustomize, SceneToReturn, CloseListOnChangeWeapon, assaultWeapons, engineerWeapons,
              supportWeapons, reconWeapons, PrimaryAllowedWeapons, SecondaryAllowedWeapons, KnifeAllowedWeapons,
              GrenadesAllowedWeapons, ListPanel)

  static constexpr int kListSlots = 4;
  static constexpr float kLoadingHideDelay = 1.f;  // seconds after the save completes

  int CurrentSlot = 0;  // the list being shown
  PlayerClass m_Class = PlayerClass::Assault;

  static qn_ClassCustomize* Instance();

  void Awake() override;
  void Start() override;

  void ChangeClass(PlayerClass playerClass);
  void ShowList(int slot);
  void ChangeSlotClass(int id, int slot, int listid);
  void ChangeKit(int kit);
  void SaveClass();
  void ReturnToScene();
  // Position of gunId in that class's list, or -1.
  int GetListId(PlayerClass playerClass, int gunId) const;
  bool isAllowedWeapon(const qn_GunInfo& gunInfo, int slot) const;

  const ClassWeapons& WeaponsOf(PlayerClass playerClass) const;
  std::vector<qn_ClassInfoUI*> Rows() const;

 private:
  void ClearRows();
  void ClearSlotDisplays();
  void ShowSlot(int slot, int gunID);
  void ShowClassWeapons();
  void HighlightButtons();
  void SetFlag(const char* key, bool on) { SetValue(key, on ? "true" : "false"); }
  std::vector<Ref<qn_ClassInfoUI>> rows_;
};

}  // namespace Kelt::ClassCustomization

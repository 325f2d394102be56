#pragma once
// The local character's loadout: four slots filled from the class loadout,
// the switching keys and the timed switch, quick knife and quick grenade,
// the pick-up swap, throwing the weapon in hand, and blocking.

#include "core/enums.h"
#include "core/event_records.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "progression/qn_PlayerClassLoadout.h"

#include <array>
#include <string>
#include <vector>

namespace Kelt {

class qn_Gun;
class IGunPickUpManager;

class qn_GunManager : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_GunManager)

  static constexpr int kSlots = 4;  // 0 primary, 1 secondary, 2 lethal, 3 melee

  std::vector<SceneRef<qn_Gun>> AllGuns;  // every first-person weapon the character carries
  // Authored copies of the class loadouts; the class manager fills the slots.
  qn_PlayerClassLoadout m_AssaultClass, m_EngineerClass, m_ReconClass, m_SupportClass;
  int currentWeaponIndex = 0;
  float SwichTime = 1.f;    // seconds between hide and draw (HideAndDraw)
  float PickUpTime = 2.5f;  // seconds before a picked-up weapon is drawn
  ChangeWeaponStyle changeWeaponStyle = ChangeWeaponStyle::HideAndDraw;
  SceneRef<Animator> HeadAnimator;
  SceneRef<Transform> TrowPoint;
  std::string SwitchFireAudioClip;
  KELT_FIELDS(qn_GunManager, AllGuns, m_AssaultClass, m_EngineerClass, m_ReconClass, m_SupportClass,
              currentWeaponIndex, SwichTime, PickUpTime, changeWeaponStyle, HeadAnimator, TrowPoint,
              SwitchFireAudioClip)

  // Run-time state.
  std::array<Ref<qn_Gun>, kSlots> PlayerEquip;
  Ref<qn_Gun> CurrentGun;
  bool CanSwich = false;
  int PreviousGun = 0;
  bool isFastFire = false;
  bool isGameStarted = false;
  PlayerClass SelectedClass = PlayerClass::Assault;

  // Switching (also the on-screen buttons).
  void ChangeCurrentWeaponTo(int nextSlotID);
  int SwitchNext();
  int SwitchPrevious();
  // Quick use: draw, use once, bring the previous weapon back.
  void DoFastKnifeShot();
  void DoSingleGrenadeThrow();
  void OnReturnWeapon();
  void TakeWeapon(qn_Gun* gun);
  void BlockAllWeapons();
  void ReleaseWeapons(bool takeFirst);

  qn_Gun* GetCurrentWeapon() const;
  int GetCurrentGunID() const;  // -1 when the hand is empty
  // Null (logged) when the character does not carry that weapon.
  qn_Gun* GetGunOnListById(int id) const;
  qn_Gun* Slot(int slot) const;

  void PickUpGun(const GunPickUpData& e);
  void ThrwoCurrent(bool AutoDestroy);
  void ThrwoCurrent(bool AutoDestroy, const Vector3& throwPosition);
  // The ammunition a dropped weapon carries, {clips, bullets}: a whole
  // magazine count, and in Bullets mode the reserve's odd rounds on top of
  // the loaded ones, so a pick-up gives back every round.
  static std::array<int, 2> DropInfo(const qn_Gun& gun, AmmunitionType mode);
  // Loads a picked-up weapon with exactly what its pick-up carried.
  static void LoadFromPickUp(qn_Gun& gun, int clips, int bullets, AmmunitionType mode);

  void HeadAnimation(int state, float speed);
  void PlaySound(int id);

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;

 private:
  void FillSlots();
  void InputStep();
  void OnMatchStart();
  void RaiseChangeWeapon();
  // Draws the quick weapon of `slot` in place of the one in hand.
  qn_Gun* BeginQuickUse(int slot);
  void DeactivateAll();
  std::array<int, kSlots> LoadoutIDs() const;
  IGunPickUpManager* PickUpManager() const;
  Routine SwitchRoutine(int from, int to);
  Routine PickUpRoutine(int slot, bool replace, int oldID, std::array<int, 2> oldAmmo);
  bool listening_ = false;
  bool filled_ = false;
};

}  // namespace Kelt

#pragma once
// The records the class-customization scene is authored with: the weapons
// a class may choose from and the weapon types each list slot accepts.

#include "core/enums.h"
#include "platform/engine/json.h"

#include <string>
#include <vector>

namespace Kelt {
struct qn_GunInfo;
}

namespace Kelt::ClassCustomization {

struct WeaponItemData {
  std::string Name;
  int GunID = 0;  // catalogue index
  bool isEnabled = true;
  KELT_RECORD(WeaponItemData, Name, GunID, isEnabled)

  // The catalogue entry of GunID (the first entry for an id outside it).
  const qn_GunInfo* Info() const;
};

// The weapons one class may choose from, in the order the lists show them.
struct ClassWeapons {
  std::vector<WeaponItemData> AllWeapons;
  KELT_RECORD(ClassWeapons, AllWeapons)
};

// The weapon types one list slot accepts. No flag accepts launchers.
struct ClassAllowedWeaponsType {
  bool AllowMachineGuns = true;  // Machinegun and Burst
  bool AllowPistols = true;
  bool AllowShotguns = true;
  bool AllowSnipers = true;
  bool AllowKnifes = true;
  bool AllowGrenades = true;
  KELT_RECORD(ClassAllowedWeaponsType, AllowMachineGuns, AllowPistols, AllowShotguns, AllowSnipers, AllowKnifes,
              AllowGrenades)

  bool Allows(GunType type) const {
    switch (type) {
      case GunType::Machinegun:
      case GunType::Burst: return AllowMachineGuns;
      case GunType::Pistol: return AllowPistols;
      case GunType::Shotgun: return AllowShotguns;
      case GunType::Sniper: return AllowSnipers;
      case GunType::Knife: return AllowKnifes;
      case GunType::Grenade: return AllowGrenades;
      case GunType::Launcher: return false;
    }
    return false;
  }
};

}  // namespace Kelt::ClassCustomization

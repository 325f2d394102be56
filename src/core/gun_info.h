#pragma once
// One entry of the weapon catalogue (qn_GameData::AllWeapons); a weapon's
// id is its index there.

#include "core/enums.h"
#include "platform/engine/json.h"

#include <string>

namespace Kelt {

struct qn_GunInfo {
  std::string Name;                 // display name; key of GetWeaponID, kill method text
  GunType Type = GunType::Machinegun;
  int Damage = 0;                   // per bullet, pellet, knife hit or explosion centre
  float FireRate = 0.1f;            // seconds between shots
  float ReloadTime = 2.5f;          // seconds
  int Range = 0;                    // knife reach, metres; bullet life time
  int Accuracy = 0;                 // menu statistic
  int Weight = 0;                   // menu statistic
  int Price = 0;                    // shop price, coins
  int LevelUnlock = 0;              // level that unlocks it when weapons lock by level
  std::string PickUpPrefab;         // template name of the world pick-up
  std::string GunIcon;              // sprite name
  KELT_RECORD(qn_GunInfo, Name, Type, Damage, FireRate, ReloadTime, Range, Accuracy, Weight, Price, LevelUnlock,
              PickUpPrefab, GunIcon)
};

}  // namespace Kelt

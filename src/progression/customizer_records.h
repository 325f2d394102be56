#pragma once
// The weapon customizer's records: attachment and camouflage entries of one
// weapon, the global camouflages, and the choice array (one suppressor,
// sight, foregrip and magazine position and one camouflage ID per weapon).

#include "platform/engine/json.h"

#include <array>
#include <string>
#include <vector>

namespace Kelt {

// Indices into the choice array.
enum class qn_AttachType : int32_t { Suppressers = 0, Sights = 1, Foregrips = 2, Magazine = 3, Camo = 4 };

// The choice array: positions of the chosen attachments, then the camouflage's ID.
using CustomizerChoice = std::array<int, 5>;

struct AttachInfo {
  std::string Name;
  int ID = 0;  // its position in the list
  std::string Description;
  KELT_RECORD(AttachInfo, Name, ID, Description)
};

struct ListCustomizer {
  std::vector<AttachInfo> Suppressers, Sights, Foregrips, Magazines;
  KELT_RECORD(ListCustomizer, Suppressers, Sights, Foregrips, Magazines)
  // The list of an attachment type; null for Camo.
  const std::vector<AttachInfo>* Of(qn_AttachType type) const;
};

struct CamoInfo {
  std::string Name;
  int GlobalID = 0;            // index into GlobalCamos; also its purchase ID
  int ID = 0;                  // its position in the weapon's Camos
  std::string Camo;            // material
  std::string OverridePreview;  // texture; the global camouflage's preview when empty
  int ofWeaponID = 0;           // the weapon's position in Weapons
  KELT_RECORD(CamoInfo, Name, GlobalID, ID, Camo, OverridePreview, ofWeaponID)
};

struct GlobalCamo {
  std::string Name;
  std::string Preview;  // texture; its sprite is the same picture, centred
  int Price = 0;        // coins; 0 or less is free
  std::string Description;
  KELT_RECORD(GlobalCamo, Name, Preview, Price, Description)
  bool isFree() const { return Price <= 0; }
};

struct CustomizerInfo {
  std::string WeaponName;  // the key of everything below
  int GunID = 0;           // catalogue index
  std::vector<CamoInfo> Camos;
  ListCustomizer Attachments;
  KELT_RECORD(CustomizerInfo, WeaponName, GunID, Camos, Attachments)
};

}  // namespace Kelt

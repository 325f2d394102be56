#pragma once
// The "CustomizerData" settings asset: the customizable weapons with their
// attachments and camouflages, and the global camouflages. Also the local
// store of the choices: "cmz.att.<weapon name>" holds a weapon's choice as
// five numbers joined by ",", "cmz.cweaponid" the weapon saved last. One
// record per device; choices never leave the device.

#include "platform/engine/json.h"
#include "progression/customizer_records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_CustomizerData {
 public:
  std::vector<CustomizerInfo> Weapons;
  std::vector<GlobalCamo> GlobalCamos;
  int OpenedWeapon = 0;
  KELT_RECORD(qn_CustomizerData, Weapons, GlobalCamos, OpenedWeapon)

  static constexpr std::string_view CURRENT_CUSTOMIZER = "cmz.cweaponid";
  static constexpr std::string_view kResourceName = "CustomizerData";
  // Never none: a missing or damaged asset yields an empty list.
  static qn_CustomizerData& Instance();
  // Keeps every camouflage's ID and ofWeaponID equal to its positions.
  static qn_CustomizerData FromJson(const Json& j, std::string_view source);

  const CustomizerInfo* GetWeapon(std::string_view weaponName) const;
  // Position of the first weapon with that catalogue ID; 0 when none.
  int GetCustomizerID(int gunID) const;
  // The stored choice; five zeros when none is stored. A stored text that
  // is not five numbers is logged and reads as five zeros.
  CustomizerChoice LoadAttachmentsForWeapon(std::string_view weapon) const;
  void SaveAttachmentsForWeapon(std::string_view weapon, const CustomizerChoice& ids) const;
  static std::string CompileArray(const CustomizerChoice& ids);
  // The first five parts of the text split at ","; none when there are
  // fewer or one of them is not an integer.
  static std::optional<CustomizerChoice> ParseLine(std::string_view line);
  static std::string GetWeaponKey(std::string_view weaponName);
  std::vector<std::string> WeaponNameList() const;
  std::vector<std::string> CamoNameList() const;
};

}  // namespace Kelt

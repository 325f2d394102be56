#pragma once
// The "ClassManager" settings asset: the four class loadouts, the current
// class and the class kit. The working copies come from the signed-in
// account's metadata when it holds loadouts, else from the local store;
// saving writes both. The gun manager asks it to fill the local
// character's slots at spawn. One record per device.

#include "core/enums.h"
#include "platform/engine/json.h"
#include "progression/qn_PlayerClassLoadout.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Kelt {

class qn_GunManager;

class qn_ClassManager {
 public:
  // Authored defaults (the loadout a class has before the player saves one).
  qn_PlayerClassLoadout DefaultAssaultClass;
  qn_PlayerClassLoadout DefaultEngineerClass;
  qn_PlayerClassLoadout DefaultSupportClass;
  qn_PlayerClassLoadout DefaultReconClass;
  KELT_RECORD(qn_ClassManager, DefaultAssaultClass, DefaultEngineerClass, DefaultSupportClass, DefaultReconClass)

  PlayerClass m_Class = PlayerClass::Assault;  // the current class
  int ClassKit = 0;                            // what the in-match kit thrower throws

  static constexpr std::string_view kResourceName = "ClassManager";
  static constexpr std::string_view LOADOUT_KEY_FORMAT = "kelt.loadout.{0}";
  static constexpr std::string_view kClassKitKey = "class.kit.id";  // int
  static constexpr std::string_view kClassIDKey = "ClassID";        // int, see ClassIdOf

  // Loaded, then Init() run, on first use; a missing or damaged asset gives
  // the built-in defaults.
  static qn_ClassManager& Instance();
  static qn_ClassManager FromJson(const Json& j, std::string_view source);

  // The working copies; null before loading and for a value outside the enum.
  qn_PlayerClassLoadout* Loadout(PlayerClass c);
  const qn_PlayerClassLoadout* Loadout(PlayerClass c) const;
  qn_PlayerClassLoadout* AssaultClass() { return Loadout(PlayerClass::Assault); }
  qn_PlayerClassLoadout* EngineerClass() { return Loadout(PlayerClass::Engineer); }
  qn_PlayerClassLoadout* SupportClass() { return Loadout(PlayerClass::Support); }
  qn_PlayerClassLoadout* ReconClass() { return Loadout(PlayerClass::Recon); }
  const qn_PlayerClassLoadout* DefaultLoadout(PlayerClass c) const;

  void Init() { GetID(); }
  // Rebuilds the current class, the kit and the four working copies.
  void GetID();
  // Fills the gun manager's four slots from the current class (called on
  // the local player's machine when it spawns).
  void SetUpClasses(qn_GunManager& gunManager);
  // Saves to the account (callback when the server answered) or, without
  // an account object, calls back at once; the local store is written in
  // both cases.
  void SaveClass(std::function<void()> callback = {});
  // The id is one of that class's four weapons.
  bool isEquiped(int gunID, PlayerClass playerClass) const;
  void DeleteKeys();

  // The four loadout texts joined by ",": Assault, Engineer, Recon, Support.
  std::string AllLoadoutsText() const;

  // "kelt.loadout.{class name}".
  static std::string LoadoutKey(PlayerClass c);
  // The numbering of "ClassID": 0 Assault, 1 Engineer, 2 Support, 3 Recon.
  static int ClassIdOf(PlayerClass c);
  static std::optional<PlayerClass> ClassFromId(int id);
  // The class under product name + ".playerclass": Assault unless 1, 2 or 3.
  static PlayerClass StoredPlayerClass();
  static void StorePlayerClass(PlayerClass c);

  static constexpr std::string_view kNotLogged = "Use local data since player is not logged yet.";
  static constexpr std::string_view kNoLoadout = "Player Class Loadout has not been assigned for the class ";

 private:
  std::optional<qn_PlayerClassLoadout>* Slot(PlayerClass c);
  // Copy of the default read from `text`; a damaged text keeps the default.
  void ReadInto(PlayerClass c, std::string_view text, int index);
  std::optional<qn_PlayerClassLoadout> assault_, engineer_, support_, recon_;
};

}  // namespace Kelt

#pragma once
// Keys of the local options and the lobby's remembered values. Bools are
// stored as the int 1 or 0 (see PropertiesKeys::GetBoolPrefs).

#include <string_view>

namespace Kelt::SettingsKeys {

inline constexpr std::string_view Quality = "kelt.settings.quality";               // int, engine quality level
inline constexpr std::string_view Aniso = "kelt.settings.aniso";                   // int: 0 off, 1 on, else forced on
inline constexpr std::string_view Volume = "kelt.settings.volume";                 // float, master volume
inline constexpr std::string_view BackVolume = "kelt.settings.backvolume";         // float, background music
inline constexpr std::string_view Sensitivity = "kelt.settings.sensitivity";       // float
inline constexpr std::string_view SensitivityAim = "kelt.settings.sensitivity.aim";  // float
inline constexpr std::string_view WeaponFov = "kelt.weapon.fov";                   // int, degrees
inline constexpr std::string_view ShowFrameRate = "kelt.settings.framerate";       // int (bool)
inline constexpr std::string_view FrameRateOption = "kelt.game.frop";              // int, index into frameRateOptions
inline constexpr std::string_view MotionBlur = "kelt.settings.motionb";            // int (bool)
inline constexpr std::string_view InvertVertical = "kelt.settings.imv";            // int (bool)
inline constexpr std::string_view InvertHorizontal = "kelt.settings.imh";          // int (bool)
inline constexpr std::string_view MuteVoiceChat = "kelt.settings.mutevoicechat";   // int (bool)
inline constexpr std::string_view PushToTalk = "kelt.settings.pushtotalk";         // int (bool)

inline constexpr std::string_view UserName = "kelt.game.username";      // string, last confirmed nickname
inline constexpr std::string_view RememberMe = "kelt.game.rememberme";  // string, "" = do not remember
inline constexpr std::string_view LobbyRegion = "kelt.lobby.region";    // string, region member name

// Defaults that do not come from the configuration.
inline constexpr float kLobbyBackVolumeDefault = 0.5f;

// Keys owned elsewhere, listed so the whole store is in one place:
//   "Kick" (int), "{user}.{username}.kelt.coins" (int), "kelt.loadout.{class}" (string),
//   "kelt.operators{team}" and "kelt.operators.favteam" (int), "{product}.playerclass" (int).
inline constexpr std::string_view LoadoutPrefix = "kelt.loadout.";
inline constexpr std::string_view OperatorsPrefix = "kelt.operators";
inline constexpr std::string_view OperatorsFavTeam = "kelt.operators.favteam";

}  // namespace Kelt::SettingsKeys

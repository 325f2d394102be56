#pragma once
// The vocabulary of the shared tables and of the local store: room and
// player property keys, network event codes, local-store keys.

#include <cstdint>
#include <string>
#include <string_view>

namespace Kelt {

struct PropertiesKeys {
  // Room properties.
  static constexpr std::string_view TimeRoomKey = "rTr";          // int, round seconds
  static constexpr std::string_view GameModeKey = "rGm";          // string, GameMode member name
  static constexpr std::string_view SceneNameKey = "rLn";         // string, scene to load
  static constexpr std::string_view CustomSceneName = "rCsn";     // string, map name shown
  static constexpr std::string_view RoomRoundKey = "rGpr";        // int, RoundStyle
  static constexpr std::string_view RoomGoal = "rG";              // int
  static constexpr std::string_view TeamSelectionKey = "rAt";     // bool
  static constexpr std::string_view RoomFriendlyFire = "rFf";     // bool
  static constexpr std::string_view MaxPing = "rMp";              // int, milliseconds
  static constexpr std::string_view RoomPassword = "rPsw";        // string, "" = open
  static constexpr std::string_view WithBotsKey = "rWb";          // bool
  static constexpr std::string_view Team1Score = "rTs1";          // int
  static constexpr std::string_view Team2Score = "rTs2";          // int
  static constexpr std::string_view TimeState = "rTs";            // int, RoomTimeState
  static constexpr std::string_view RoomTime = "RoomTime";        // float, synchronised clock at round start
  static constexpr std::string_view WaitingState = "WaitingState";  // int

  // Player properties.
  static constexpr std::string_view TeamKey = "Team";  // string, Team member name
  static constexpr std::string_view KillsKey = "Kills";
  static constexpr std::string_view DeathsKey = "Deaths";
  static constexpr std::string_view ScoreKey = "Score";
  static constexpr std::string_view UserRole = "UserRole";
  static constexpr std::string_view TotalScore = "TotalScore";

  // Network event codes.
  static constexpr uint8_t KickPlayerEvent = 101;
  static constexpr uint8_t WaitingPlayerReadyEvent = 102;
  static constexpr uint8_t WaitingInitialSyncEvent = 103;
  static constexpr uint8_t WaitingStartGame = 104;
  static constexpr uint8_t ChatEvent = 105;
  static constexpr uint8_t KillFeedEvent = 106;
  static constexpr uint8_t DemolitionEvent = 107;
  static constexpr uint8_t DMBombEvent = 108;
  static constexpr uint8_t KillStreakEvent = 109;

  // Local store.
  static constexpr std::string_view KickKey = "Kick";  // int 1 after this device was kicked
  // "{0}.kelt.coins" of the remembered nickname ("kelt.game.username").
  static std::string UserCoins();
  // "{0}.playerclass" of the application's product name.
  static std::string PlayerClassKey();

  // "{company}.{product}.{key}".
  static std::string GetUniqueKey(std::string_view key);
  // The int under key (the default as 1/0 when absent) equals 1.
  static bool GetBoolPrefs(std::string_view key, bool defaultValue);
  static void SetBoolPrefs(std::string_view key, bool value);
};

// The application's company and product names, which prefix per-application
// store keys: the device's Application identity ("Kelt" and "Kelt" unless set).
namespace ApplicationIdentity {
const std::string& companyName();
const std::string& productName();
void Set(std::string company, std::string product);
}  // namespace ApplicationIdentity

}  // namespace Kelt

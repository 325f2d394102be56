#pragma once
// The configuration record: rules per game mode, maps, the weapon catalogue,
// team names and colours, score and coin values, timings, default local
// settings and the staff list. Loaded once per device from the resource
// "GameData"; game code writes only CurrentTeamUser, isChating and
// VirtualCoins.UserCoins.

#include "core/enums.h"
#include "core/gun_info.h"
#include "platform/engine/json.h"
#include "platform/engine/math.h"
#include "platform/engine/routine.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

struct ScoreRewards {
  int ScorePerKill = 50;
  int ScorePerHeadShot = 25;   // on top of the kill score
  int ScoreForWinMatch = 100;
  int ScorePerTimePlayed = 3;  // per second played
  KELT_RECORD(ScoreRewards, ScorePerKill, ScorePerHeadShot, ScoreForWinMatch, ScorePerTimePlayed)
};

struct VirtualCoin {
  int InitialCoins = 1000;    // balance of a new local profile
  int CoinScoreValue = 1000;  // score needed for one coin at match end
  int UserCoins = 0;          // run time: the current balance (not part of the asset)

  // The balance stored for this user, InitialCoins when none.
  void LoadCoins(std::string_view userName);
  // Adds `coins` to the stored balance, stores and keeps the sum.
  void SetCoins(int coins, std::string_view userName);
  static std::string StoreKey(std::string_view userName);
  KELT_RECORD(VirtualCoin, InitialCoins, CoinScoreValue)
};

struct SceneInfo {
  std::string ShowName;       // menu name
  std::string RealSceneName;  // scene to load
  std::string Preview;        // menu picture
  KELT_RECORD(SceneInfo, ShowName, RealSceneName, Preview)
};

struct DefaultSettingsData {
  float DefaultSensitivity = 5.f;
  float DefaultSensitivityAim = 2.f;
  int DefaultQualityLevel = 3;
  int DefaultAnisoTropic = 2;
  float DefaultVolume = 1.f;
  int DefaultWeaponFoV = 60;  // degrees
  bool DefaultShowFrameRate = false;
  bool DefaultMotionBlur = true;
  std::vector<int> frameRateOptions{30, 60, 120, 144, 200, 260, 0};  // 0 = no cap
  int defaultFrameRate = 2;                                          // index into frameRateOptions
  KELT_RECORD(DefaultSettingsData, DefaultSensitivity, DefaultSensitivityAim, DefaultQualityLevel, DefaultAnisoTropic,
              DefaultVolume, DefaultWeaponFoV, DefaultShowFrameRate, DefaultMotionBlur, frameRateOptions,
              defaultFrameRate)
};

struct GameModesEnabled {
  std::string ModeName;  // display name
  GameMode gameMode = GameMode::TDM;
  bool isEnabled = true;           // offered in the lobby
  bool AutoTeamSelection = false;  // players are put into a team automatically
  int RequiredPlayersToStart = 1;  // players needed before the match clock starts
  std::vector<int> GameGoalsOptions{50, 100, 150, 200};
  std::string GoalName = "Kills";  // unit word of the goal
  OnRoundStartedSpawn onRoundStartedSpawn = OnRoundStartedSpawn::SpawnAfterSelectTeam;
  OnPlayerDie onPlayerDie = OnPlayerDie::SpawnAfterDelay;

  // "{value} {GoalName}" for the goal at index goalID; "" and an error log
  // when the index is outside GameGoalsOptions.
  std::string GetGoalFullName(int goalID) const;
  KELT_RECORD(GameModesEnabled, ModeName, gameMode, isEnabled, AutoTeamSelection, RequiredPlayersToStart,
              GameGoalsOptions, GoalName, onRoundStartedSpawn, onPlayerDie)
};

struct GameTeamInfo {
  std::string UserName;
  Role m_Role = Role::Moderator;
  // "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>"; never the
  // password itself. Made by the staff-digest tool. Empty: never matches.
  std::string PasswordDigest;
  Vector4 m_Color{1.f, 1.f, 1.f, 1.f};  // colour of the role tag
  KELT_RECORD(GameTeamInfo, UserName, m_Role, PasswordDigest, m_Color)
};

struct qn_GameData {
  bool offlineMode = false;
  bool UseLobbyChat = true;
  bool UseVoiceChat = true;
  bool BulletTracer = false;
  bool DropGunOnDeath = true;
  bool SelfGrenadeDamage = true;
  bool CanFireWhileRunning = true;
  bool HealthRegeneration = true;
  bool ShowTeamMateHealthBar = true;
  bool CanChangeTeam = false;
  bool ShowBlood = true;
  bool DetectAFK = false;
  bool MasterCanKickPlayers = true;
  bool ArriveKitsCauseDamage = true;
  bool CalculateNetworkFootSteps = false;
  bool ShowNetworkStats = false;
  bool RememberPlayerName = true;
  bool ShowWeaponLoadout = true;
  bool useCountDownOnStart = true;
  bool showCrosshair = true;
  bool doSpawnHandMeshEffect = true;
  bool playerCameraWiggle = true;
  bool AutoWeaponFire = false;
  bool LockWeaponsByLevel = true;
  AmmunitionType AmmoType = AmmunitionType::Bullets;
  KillFeedWeaponShowMode killFeedWeaponShowMode = KillFeedWeaponShowMode::WeaponIcon;
  LobbyJoinMethod lobbyJoinMethod = LobbyJoinMethod::WaitingRoom;
  KillCameraType killCameraType = KillCameraType::ObserveDeath;
  ScoreRewards ScoreReward;
  VirtualCoin VirtualCoins;
  std::string GameVersion = "1.0";
  int SpawnProtectedTime = 5;     // seconds
  int CountDownTime = 7;          // seconds
  float PlayerRespawnTime = 5.f;  // seconds
  int MaxFriendsAdded = 25;
  float AFKTimeLimit = 60.f;  // seconds
  int MaxChangeTeamTimes = 3;
  std::string MainMenuScene = "MainMenu";
  std::string OnDisconnectScene = "MainMenu";
  Vector4 highLightColor{0.f, 1.f, 0.f, 1.f};
  std::vector<SceneInfo> AllScenes;
  std::vector<qn_GunInfo> AllWeapons;
  DefaultSettingsData DefaultSettings;
  std::vector<GameModesEnabled> gameModes;  // at most one entry per GameMode
  std::string Team1Name = "Team1";
  Vector4 Team1Color{0.f, 0.f, 1.f, 1.f};
  std::string Team2Name = "Team2";
  Vector4 Team2Color{0.f, 1.f, 0.f, 1.f};
  std::string Player1;   // player template, team 1 and team-less modes
  std::string Player2;   // player template, team 2
  std::string BotTeam1;  // bot template, team 1 and team-less modes
  std::string BotTeam2;  // bot template, team 2
  std::vector<GameTeamInfo> GameTeam;  // staff whose nicknames are reserved
  std::optional<GameTeamInfo> CurrentTeamUser;  // run time: the staff entry the local user proved
  bool isChating = false;                       // run time: the in-match chat input is open

  KELT_RECORD(qn_GameData, offlineMode, UseLobbyChat, UseVoiceChat, BulletTracer, DropGunOnDeath, SelfGrenadeDamage,
              CanFireWhileRunning, HealthRegeneration, ShowTeamMateHealthBar, CanChangeTeam, ShowBlood, DetectAFK,
              MasterCanKickPlayers, ArriveKitsCauseDamage, CalculateNetworkFootSteps, ShowNetworkStats,
              RememberPlayerName, ShowWeaponLoadout, useCountDownOnStart, showCrosshair, doSpawnHandMeshEffect,
              playerCameraWiggle, AutoWeaponFire, LockWeaponsByLevel, AmmoType, killFeedWeaponShowMode,
              lobbyJoinMethod, killCameraType, ScoreReward, VirtualCoins, GameVersion, SpawnProtectedTime,
              CountDownTime, PlayerRespawnTime, MaxFriendsAdded, AFKTimeLimit, MaxChangeTeamTimes, MainMenuScene,
              OnDisconnectScene, highLightColor, AllScenes, AllWeapons, DefaultSettings, gameModes, Team1Name,
              Team1Color, Team2Name, Team2Color, Player1, Player2, BotTeam1, BotTeam2, GameTeam)

  // --- the shared record (per device) ---

  // Never none: loads "GameData" on first use; a pending asynchronous load
  // is completed at once; a missing or damaged resource logs an error and
  // yields a default record.
  static qn_GameData& Instance();
  // Loads "GameData" without stalling a frame (no-op when a record is held);
  // always ends by setting isDataCached. Start it on any component.
  static Routine AsyncLoadData();
  static bool isDataCached();
  static bool isLoading();
  // Disabling the record clears isDataCached.
  static void OnDisable();
  // Forgets the held record (tests, or after the resource changed).
  static void Unload();
  // Builds a record from the asset's JSON, validating it; `source` names it in errors.
  static qn_GameData FromJson(const Json& j, std::string_view source);
  static constexpr std::string_view kResourceName = "GameData";

  // --- catalogue ---

  // Entry ID; the first entry for an ID outside the catalogue; null (and an
  // error log) when the catalogue is empty.
  const qn_GunInfo* GetWeapon(int ID) const;
  // Index of the first weapon named exactly gunName, or -1.
  int GetWeaponID(std::string_view gunName) const;
  std::vector<std::string> AllWeaponStringList() const;

  // --- staff names ---

  // A typed nickname without control characters and line breaks (tabs, the
  // Unicode breaks too) and without leading or trailing blanks (the no-break
  // and zero-width spaces too).
  static std::string CleanPlayerName(std::string_view name);
  // 1: the (cleaned) name is a staff name (ask for the password); 2: it holds
  // '[' or '{' (refused); 0: any other name, and forgets a proved staff entry.
  int CheckPlayerName(std::string_view pName);
  // True (and CurrentTeamUser set) when the staff entry of PName has a
  // digest that matches Pass. Never logs the password. The check costs a
  // key derivation: the lobby runs it off the frame through FindStaff.
  bool CheckPasswordUse(std::string_view PName, std::string_view Pass);
  // The staff entry of the (cleaned) name, or null.
  const GameTeamInfo* FindStaff(std::string_view PName) const;
  // "<color=#RRGGBBAA>[Role]</color>" of the proved staff entry, else "".
  std::string RolePrefix() const;

  // --- small look-ups used across the match ---
  const GameModesEnabled* GetModeInfo(GameMode mode) const;
  const std::vector<int>& FrameRateOptions() const { return DefaultSettings.frameRateOptions; }
};

// Staff password digests: PBKDF2-HMAC-SHA256, a random salt per entry.
namespace StaffPassword {
inline constexpr int kDefaultIterations = 310000;
inline constexpr std::string_view kAlgorithm = "pbkdf2-sha256";
// A new digest text with a fresh random salt.
std::string MakeDigest(std::string_view password, int iterations = kDefaultIterations);
// Constant-time check of a password against a digest text; a digest that is
// empty or malformed never matches.
bool Verify(std::string_view password, std::string_view digest);
// Whether the digest text is well formed.
bool IsWellFormed(std::string_view digest);
}  // namespace StaffPassword

}  // namespace Kelt

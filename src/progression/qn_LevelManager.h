#pragma once
// The "LevelManager" settings asset: the level table, ascending by the
// lifetime score each level starts at. A level is never stored; it is the
// index of the highest row whose threshold a score has reached (row 0 also
// covers scores below its own threshold). One record per device.

#include "platform/engine/json.h"
#include "platform/net/network.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

struct LevelInfo {
  std::string Name = "Level";
  int ScoreNeeded = 0;  // lifetime score at which this level starts
  std::string Icon;     // picture name
  int LevelID = 0;      // content only; the logic goes by the row's index
  KELT_RECORD(LevelInfo, Name, ScoreNeeded, Icon, LevelID)
};

class qn_LevelManager {
 public:
  std::vector<LevelInfo> Levels;       // ascending ScoreNeeded; not sorted here
  bool UpdateLevelsInMidGame = true;   // other members' levels count their match score
  KELT_RECORD(qn_LevelManager, Levels, UpdateLevelsInMidGame)

  int LastLevel = 0;  // the level recorded by GetInfo

  static constexpr std::string_view kResourceName = "LevelManager";
  // Never none: a missing or damaged asset yields an empty table.
  static qn_LevelManager& Instance();
  static qn_LevelManager FromJson(const Json& j, std::string_view source);

  // The level index of a score; 0 (warned) with an empty table.
  int GetLevelID(int score) const;
  // The row of a score's level, and the row after it (itself for the last);
  // null with an empty table.
  const LevelInfo* GetLevel(int score) const;
  const LevelInfo* GetNextLevel(int score) const;

  // The signed-in user's saved score (0 without an account) and its level.
  int GetSavedScore() const;
  int GetLevelID() const { return GetLevelID(GetSavedScore()); }
  const LevelInfo* GetLevel() const;
  // Saved score plus the local player's score in the current match.
  int GetRuntimeLocalScore() const;
  int GetRuntimeLevelID() const { return GetLevelID(GetRuntimeLocalScore()); }
  // Another room member's level from its "TotalScore" (plus its match score
  // when UpdateLevelsInMidGame); null with an empty table or no member.
  const LevelInfo* GetPlayerLevelInfo(const NetPlayer* member) const;

  // Lobby level-up detection: GetInfo records the current level, Check
  // marks a new level when a score passes it, Refresh clears the mark.
  void GetInfo() { LastLevel = GetLevelID(); }
  void Check(int score);
  void Refresh() { isNewLevel_ = false; }
  bool isNewLevel() const { return isNewLevel_; }

  static constexpr std::string_view kEmptyTable = "There is not levels setup yet!";

 private:
  bool isNewLevel_ = false;
};

}  // namespace Kelt

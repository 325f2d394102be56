/*
 * Turns scores into rows of the level table, which is loaded on first use. The lookups share
 * GetLevelID(score) and differ in the score they give it: the saved one, the saved one plus the
 * current match, or the total another member publishes. An empty table yields index 0 or a null
 * row.
 */
#include "progression/qn_LevelManager.h"

#include "core/extensions.h"
#include "core/properties_keys.h"
#include "core/settings_record.h"
#include "match/match_net.h"
#include "match/match_seams.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"

#include <memory>

namespace Kelt {

namespace {
DeviceStatic<std::shared_ptr<qn_LevelManager>> gManager;
}

qn_LevelManager qn_LevelManager::FromJson(const Json& j, std::string_view source) {
  return ReadSettingsRecord<qn_LevelManager>(j, source);
}

qn_LevelManager& qn_LevelManager::Instance() {
  auto& held = *gManager;
  if (!held) {
    const Json* j = Resources::LoadJson(kResourceName);
    held = std::make_shared<qn_LevelManager>(j ? FromJson(*j, kResourceName) : qn_LevelManager{});
  }
  return *held;
}

int qn_LevelManager::GetLevelID(int score) const {
  if (Levels.empty()) {
    Debug::LogWarning(kEmptyTable);
    return 0;
  }
  const int last = static_cast<int>(Levels.size()) - 1;
  if (score >= Levels.back().ScoreNeeded) return last;
  // The first threshold above the score ends the search, and the row before it is the level. With
  // thresholds 0, 100 and 300, a score of 150 stops at i = 2 and gives 1. This is why the rows
  // must be ascending.
  for (int i = 0; i <= last; ++i)
    if (Levels[static_cast<size_t>(i)].ScoreNeeded > score) return i > 0 ? i - 1 : 0;
  return last;
}

const LevelInfo* qn_LevelManager::GetLevel(int score) const {
  if (Levels.empty()) return nullptr;
  return &Levels[static_cast<size_t>(GetLevelID(score))];
}

const LevelInfo* qn_LevelManager::GetNextLevel(int score) const {
  if (Levels.empty()) return nullptr;
  const size_t next = static_cast<size_t>(GetLevelID(score)) + 1;
  // On the last row the following index equals the table's size, so the last row itself is
  // returned.
  return &Levels[next < Levels.size() ? next : Levels.size() - 1];
}

int qn_LevelManager::GetSavedScore() const {
  const IMatchAccount* account = MatchAccount::Current();
  return account ? account->lifetimeScore() : 0;
}

const LevelInfo* qn_LevelManager::GetLevel() const {
  if (Levels.empty()) return nullptr;
  return GetLevel(GetSavedScore());
}

int qn_LevelManager::GetRuntimeLocalScore() const {
  return GetSavedScore() + qn_Extensions::GetPlayerScore(MatchNet::Client().localPlayer());
}

const LevelInfo* qn_LevelManager::GetPlayerLevelInfo(const NetPlayer* member) const {
  if (Levels.empty() || !member) return nullptr;
  // A missing or unreadable total counts as 0.
  int score = qn_Extensions::ReadInt(member->properties, PropertiesKeys::TotalScore, "a member").value_or(0);
  if (UpdateLevelsInMidGame) score += qn_Extensions::GetPlayerScore(member);
  return GetLevel(score);
}

// Compares with LastLevel, so GetInfo has to run first; until then the baseline is 0. The mark
// stays set until Refresh.
void qn_LevelManager::Check(int score) {
  if (GetLevelID(score) > LastLevel) isNewLevel_ = true;
}

}  // namespace Kelt

/*
 * Loads the operator catalogue once per device and answers lookups in it, while the player's own
 * choices live in PlayerPrefs. The team lists hold positions in AllPlayers, so team lookups go
 * through GetPlayerByIndex, which checks the range. Stored choices are positions too and are
 * checked when read, not when written. Returned pointers refer to the shared entries, so a change
 * through one is seen by all who hold that entry.
 */
#include "progression/qn_PlayerSelectorData.h"

#include "core/settings_record.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/resources.h"

#include <memory>

namespace Kelt::PlayerSelector {

namespace {
DeviceStatic<std::shared_ptr<qn_PlayerSelectorData>> gSelectorData;

void DropOutOfRange(std::vector<int>& list, size_t count, std::string_view listName, std::string_view source) {
  // Removal keeps the order of the remaining entries, which is the order the operators are listed
  // in.
  std::erase_if(list, [&](int i) {
    const bool bad = i < 0 || static_cast<size_t>(i) >= count;
    if (bad) Debug::LogError(Text::Format("{0}: {1} names operator {2}, which AllPlayers does not hold.", source, listName, i));
    return bad;
  });
}
}  // namespace

qn_PlayerSelectorData qn_PlayerSelectorData::FromJson(const Json& j, std::string_view source) {
  qn_PlayerSelectorData d = ReadSettingsRecord<qn_PlayerSelectorData>(j, source);
  // The lists can be checked only after the whole record is read, since the limit is the size of
  // AllPlayers.
  DropOutOfRange(d.Team1Players, d.AllPlayers.size(), "Team1Players", source);
  DropOutOfRange(d.Team2Players, d.AllPlayers.size(), "Team2Players", source);
  DropOutOfRange(d.FFAPlayers, d.AllPlayers.size(), "FFAPlayers", source);
  return d;
}

qn_PlayerSelectorData& qn_PlayerSelectorData::Instance() {
  auto& held = *gSelectorData;
  if (!held) {
    const Json* j = Resources::LoadJson(kResourceName);
    // The empty default is held as well, so a missing asset is not looked up again on the next
    // call.
    held = std::make_shared<qn_PlayerSelectorData>(j ? FromJson(*j, kResourceName) : qn_PlayerSelectorData{});
  }
  return *held;
}

qn_PlayerSelectorInfo* qn_PlayerSelectorData::GetPlayerByIndex(int id) {
  if (id < 0 || static_cast<size_t>(id) >= AllPlayers.size()) return nullptr;
  // The pointer leads into the vector itself; adding or removing operators can leave it dangling.
  return &AllPlayers[static_cast<size_t>(id)];
}

qn_PlayerSelectorInfo* qn_PlayerSelectorData::GetPlayer(Team team, int id) {
  const std::vector<int>& list = team == Team::Team1 ? Team1Players : team == Team::Team2 ? Team2Players : FFAPlayers;
  if (id < 0 || static_cast<size_t>(id) >= list.size()) return nullptr;
  return GetPlayerByIndex(list[static_cast<size_t>(id)]);
}

// Unlike GetPlayer, this has no free-for-all case: a team other than Team1 gets Team2Players.
std::vector<qn_PlayerSelectorInfo*> qn_PlayerSelectorData::GetPlayerList(Team team) {
  std::vector<qn_PlayerSelectorInfo*> out;
  for (int index : team == Team::Team1 ? Team1Players : Team2Players) {
    qn_PlayerSelectorInfo* info = GetPlayerByIndex(index);
    if (!info) continue;
    // The lobby's SelectOperator relies on these two fields. An operator in both lists carries the
    // team listed last: after Team1 and then Team2 are listed, its team reads Team2.
    info->ID = index;
    info->team = team;
    out.push_back(info);
  }
  return out;
}

int qn_PlayerSelectorData::GetPlayerID(std::string_view name) const {
  for (size_t i = 0; i < AllPlayers.size(); ++i)
    if (AllPlayers[i].Name == name) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> qn_PlayerSelectorData::AllPlayerStringList() const {
  std::vector<std::string> out;
  for (const auto& p : AllPlayers) out.push_back(p.Name);
  return out;
}

std::string qn_PlayerSelectorData::TeamKey(Team team) {
  return std::string(OPERATORS_KEY) + std::string(EnumName(team));
}

int qn_PlayerSelectorData::GetTeamOperatorID(Team team) const {
  const int stored = PlayerPrefs::GetInt(TeamKey(team), 0);
  if (stored < 0 || static_cast<size_t>(stored) >= AllPlayers.size()) {
    // An empty catalogue brings even the default 0 here, which is not worth a warning. The 0
    // returned then leads GetPlayerByIndex to null.
    if (stored != 0)
      Debug::LogWarning(Text::Format("The stored operator {0} is not in the list, the first one is used.", stored));
    return 0;
  }
  return stored;
}

// Stores the position unchecked; GetTeamOperatorID does the range check on reading.
void qn_PlayerSelectorData::SetTeamOperator(int operatorID, Team team) { PlayerPrefs::SetInt(TeamKey(team), operatorID); }

Team qn_PlayerSelectorData::GetFavoriteTeam() const {
  const int stored = PlayerPrefs::GetInt(FAV_TEAM_KEY, ToInt(Team::Team1));
  // Only the exact value of Team2 gives Team2, so a damaged number falls back to Team1.
  return stored == ToInt(Team::Team2) ? Team::Team2 : Team::Team1;
}

void qn_PlayerSelectorData::SetFavoriteTeam(Team team) { PlayerPrefs::SetInt(FAV_TEAM_KEY, ToInt(team)); }

qn_PlayerSelectorInfo* qn_PlayerSelectorData::GetSelectedPlayerFromTeam(Team team) {
  if (team != Team::Team1 && team != Team::Team2) team = GetFavoriteTeam();
  // A bad stored position has already become 0 here, so the result is null only when there are no
  // operators.
  return GetPlayerByIndex(GetTeamOperatorID(team));
}

}  // namespace Kelt::PlayerSelector

#pragma once
// The "PlayerSelector" settings asset: every operator (selectable player
// character) and which of them team 1, team 2 and free-for-all offer, plus
// the local choices: one operator per team and the favourite team. One
// record per device.

#include "core/enums.h"
#include "platform/engine/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt::PlayerSelector {

enum class PSType : int32_t { InMatch = 0, InLobby = 1 };

}  // namespace Kelt::PlayerSelector

namespace Kelt {
template <>
struct EnumInfo<PlayerSelector::PSType> {
  struct Member {
    PlayerSelector::PSType value;
    std::string_view name;
  };
  static constexpr Member members[] = {{PlayerSelector::PSType::InMatch, "InMatch"},
                                       {PlayerSelector::PSType::InLobby, "InLobby"}};
};
}  // namespace Kelt

namespace Kelt::PlayerSelector {

inline void to_json(Json& j, PSType e) { detail::EnumToJson(j, e); }
inline void from_json(const Json& j, PSType& e) { detail::EnumFromJson(j, e, "PSType"); }

struct qn_PlayerSelectorInfo {
  std::string Name;     // also the key its purchase is found by
  int Price = 0;        // coins; 0 or less is free
  std::string Preview;  // portrait
  std::string Prefab;   // the character's template; its health and movement give the card's bars
  int ID = 0;           // index in AllPlayers, written by GetPlayerList
  Team team = Team::None;  // the list it was last listed for, written by GetPlayerList
  KELT_RECORD(qn_PlayerSelectorInfo, Name, Price, Preview, Prefab)
};

class qn_PlayerSelectorData {
 public:
  std::vector<qn_PlayerSelectorInfo> AllPlayers;
  std::vector<int> Team1Players;  // indices into AllPlayers
  std::vector<int> Team2Players;
  std::vector<int> FFAPlayers;
  PSType PlayerSelectorMode = PSType::InLobby;  // read by nothing here
  KELT_RECORD(qn_PlayerSelectorData, AllPlayers, Team1Players, Team2Players, FFAPlayers, PlayerSelectorMode)

  static constexpr std::string_view OPERATORS_KEY = "kelt.operators";
  static constexpr std::string_view FAV_TEAM_KEY = "kelt.operators.favteam";
  static constexpr std::string_view kResourceName = "PlayerSelector";
  // Never none: a missing or damaged asset yields an empty list. Entries out
  // of AllPlayers' range in the team lists are logged and dropped at load.
  static qn_PlayerSelectorData& Instance();
  static qn_PlayerSelectorData FromJson(const Json& j, std::string_view source);

  // Null for a position outside AllPlayers.
  qn_PlayerSelectorInfo* GetPlayerByIndex(int id);
  // The id-th operator of the team's list (Team1, Team2, any other: FFA); null outside it.
  qn_PlayerSelectorInfo* GetPlayer(Team team, int id);
  // The operators of Team1Players (Team1) or Team2Players (any other team),
  // in order, each with ID and team written on the shared entry.
  std::vector<qn_PlayerSelectorInfo*> GetPlayerList(Team team);
  // Position of the first operator of that name; -1 when none.
  int GetPlayerID(std::string_view name) const;
  std::vector<std::string> AllPlayerStringList() const;

  // The stored choice for a team (0 when absent). A stored index that is no
  // longer inside AllPlayers (the asset shrank) reads as 0, with a warning.
  int GetTeamOperatorID(Team team) const;
  void SetTeamOperator(int operatorID, Team team);
  Team GetFavoriteTeam() const;  // Team1 when absent or not a team
  void SetFavoriteTeam(Team team);
  // Team1 and Team2: that team's choice; None and All: the favourite team's.
  qn_PlayerSelectorInfo* GetSelectedPlayerFromTeam(Team team);

  static std::string TeamKey(Team team);
};

}  // namespace Kelt::PlayerSelector

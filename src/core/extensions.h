#pragma once
// Accessors of the room and player property tables that every networked
// part uses instead of touching the tables. "member" is a room member of
// the networking service; null reads as missing.
//
// A value of the wrong type reads as missing (logged); nothing converts.

#include "core/enums.h"
#include "core/game_data.h"
#include "platform/engine/component.h"
#include "platform/net/network.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Kelt {

struct RoomProperties;

struct qn_Extensions {
  // "Team1"/"Team2"/"All" -> that team; anything else or missing -> None.
  static Team GetPlayerTeam(const NetPlayer* member);
  // Writes "Team" = the member name of team.
  static void SetPlayerTeam(const NetPlayer* member, Team team);

  // The property, 0 when missing.
  static int GetKills(const NetPlayer* member);
  static int GetDeaths(const NetPlayer* member);
  static int GetPlayerScore(const NetPlayer* member);
  // Add to the member's value in the local copy of its table and write the
  // sum. Several calls in one chain all count: the local copy changes at once.
  static void PostKill(const NetPlayer* member, int kills);
  static void PostDeaths(const NetPlayer* member, int deaths);
  static void PostScore(const NetPlayer* member, int ScoreToAdd);

  // "rTs1" for Team1, "rTs2" for Team2, 0 otherwise or when missing.
  static int GetRoomScore(const NetRoom* room, Team team);
  // Adds to Team1's or Team2's score (any other team changes nothing): the
  // service does the sum, so simultaneous points all count; the new score
  // reaches every member, the scorer included, as a property change.
  static void SetTeamScore(const NetRoom* room, Team team, int scoreToAdd);

  // Team1Name / Team2Name; "Solo" otherwise.
  static std::string GetTeamName(Team team);
  // Team1Color / Team2Color, white otherwise; alpha replaced when > 0.
  static Vector4 GetTeamColor(Team team, float alpha = 0.f);
  static Team OppsositeTeam(Team team);
  static bool isTeamMate(const NetPlayer* member);
  // Members of the room on that team (the members argument is not used: the
  // room's current list is scanned, as callers expect).
  static std::vector<const NetPlayer*> GetPlayersInTeam(const std::vector<const NetPlayer*>& members, Team team);
  // "<b>{role}</b> {nick}" when the member has a non-empty "UserRole", else the nick.
  static std::string NickNameAndRole(const NetPlayer* member);

  static const GameModesEnabled* GetModeInfo(GameMode mode);
  static const GameModesEnabled* GetGameModeInfo(GameMode mode) { return GetModeInfo(mode); }
  // The entry's ModeName; "Not define: <member>" without an entry.
  static std::string GetName(GameMode mode);
  // The "rGm" text of a listed room parsed back; none (logged) when it names no member.
  static std::optional<GameMode> GetGameMode(const RoomInfo& listing);
  static RoomProperties GetRoomInfo(const NetRoom& room);

  static void SavePlayerClass(PlayerClass playerClass);
  // The stored class; absent -> defaultClass; a stored value outside 1..3 -> Assault.
  static PlayerClass GetSavePlayerClass(PlayerClass defaultClass = PlayerClass::Assault);

  // Runs action after `time` seconds on a routine hosted by component.
  static void InvokeAfter(Component& component, float time, std::function<void()> action);

  // Typed reads of a table entry: the value, or none when missing or of
  // the wrong type (the latter logged with `where` naming the table).
  static std::optional<int> ReadInt(const NetTable& t, std::string_view key, std::string_view where);
  static std::optional<bool> ReadBool(const NetTable& t, std::string_view key, std::string_view where);
  static std::optional<float> ReadFloat(const NetTable& t, std::string_view key, std::string_view where);
  static std::optional<std::string> ReadString(const NetTable& t, std::string_view key, std::string_view where);
};

}  // namespace Kelt

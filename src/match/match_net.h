#pragma once
// Small helpers over the network client used across the match flow.

#include "core/enums.h"
#include "platform/net/network.h"

#include <optional>
#include <string>
#include <string_view>

namespace Kelt::MatchNet {

NetworkClient& Client();
bool InRoom();
bool IsMaster();
// The member with this actor number is the room's current master.
bool IsMasterActor(int actorNumber);
// The member of the room with this actor number, or null.
const NetPlayer* Member(int actorNumber);
// A member of the room is called so.
bool IsMemberName(std::string_view nickName);
int MemberCount();
double ServerTime();

// Room table reads: the value when present and of the right type.
std::optional<int> RoomInt(std::string_view key);
std::optional<double> RoomTime(std::string_view key);  // float or double
std::optional<std::string> RoomString(std::string_view key);
std::optional<bool> RoomBool(std::string_view key);

// The room's game mode from "rGm" (nullopt when missing or unknown).
std::optional<GameMode> RoomGameMode();

// A member's "Team" (None when missing or not a member name).
Team PlayerTeam(const NetPlayer& p);
Team LocalTeam();
int PlayerInt(const NetPlayer& p, std::string_view key);
int CountInTeam(Team t);

// A team score as a peer may write it: integers >= 0 only.
std::optional<int> TeamScoreValue(const NetValue* v);

// Every way out of a match loads the lobby through here: the first way out
// asks for the scene; a later one while that load is pending changes nothing.
bool LoadLobby(std::string_view scene);

// Team colours from the configuration (white for None and All).
Vector4 TeamColor(Team t);
std::string TeamName(Team t);

}  // namespace Kelt::MatchNet

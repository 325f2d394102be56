/*
 * Turns one room of the lobby's list into the texts and flags its entry shows, and passes a press
 * of the join button back to the lobby.
 */
#include "lobby/qn_RoomInfo.h"

#include "core/extensions.h"
#include "core/room_properties.h"
#include "core/text_format.h"
#include "lobby/lobby_rules.h"
#include "lobby/qn_Lobby.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_RoomInfo);

void qn_RoomInfo::GetInfo(const RoomInfo& info) {
  // The copy is what JoinRoom later hands over, so the lobby gets the room as last shown.
  room = info;
  RoomProperties values(info);
  // Room names and map names come from whoever made the room.
  RoomNameText = Text::SafePeerLine(info.name, Text::kMaxPeerName);
  MapNameText = Text::SafePeerLine(values.mapName, Text::kMaxPeerName);
  GameModeText = std::string(EnumName(values.gameMode));
  PlayersText = Text::Format("{0}/{1}", info.playerCount, info.maxPlayers);
  const GameModesEnabled* mode = qn_Extensions::GetModeInfo(values.gameMode);
  // A mode that is not found leaves the goal's number without a name.
  GoalText = Text::Format("{0} {1}", values.goal, mode ? mode->GoalName : std::string());
  PingText = LobbyRules::PingLimitText(values.maxPing);
  PrivateShown = values.isPrivate();
  // With 5 of 6 players the join button shows; at 6 of 6 the full mark replaces it.
  JoinButtonShown = info.playerCount < info.maxPlayers;
  FullShown = !JoinButtonShown;
}

void qn_RoomInfo::JoinRoom() {
  if (qn_Lobby* lobby = qn_Lobby::Instance()) lobby->JoinFromList(room);
}

}  // namespace Kelt

#pragma once
// One entry of the lobby's room list: the room's summary as the lobby saw
// it, the texts the entry shows, and its join button.

#include "platform/engine/component.h"
#include "platform/net/network.h"

#include <string>

namespace Kelt {

class qn_RoomInfo : public Component {
 public:
  RoomInfo room;  // the cached summary
  std::string RoomNameText, MapNameText, GameModeText, PlayersText, GoalText, PingText;
  bool PrivateShown = false, JoinButtonShown = false, FullShown = false;

  void GetInfo(const RoomInfo& info);
  // The join button: the ping check, then joins (through the password window for a private room).
  void JoinRoom();
};

}  // namespace Kelt

/*
 * Registers the lobby's four screens and gives them their instance lookup. The lobby screen also
 * tracks its open window and whether music plays.
 */
#include "hud/qn_LobbyHud.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_LobbyHud);
KELT_REGISTER_COMPONENT(qn_WaitingRoomHud);
KELT_REGISTER_COMPONENT(qn_LobbyChatHud);
KELT_REGISTER_COMPONENT(qn_FriendListHud);

qn_LobbyHud* qn_LobbyHud::Instance() { return FindInstance<qn_LobbyHud>(); }
qn_WaitingRoomHud* qn_WaitingRoomHud::Instance() { return FindInstance<qn_WaitingRoomHud>(); }
qn_LobbyChatHud* qn_LobbyChatHud::Instance() { return FindInstance<qn_LobbyChatHud>(); }
qn_FriendListHud* qn_FriendListHud::Instance() { return FindInstance<qn_FriendListHud>(); }

// The new name replaces the former one, so switching windows needs no close in between. window_
// and the "window" element are set together and must stay equal.
void qn_LobbyHud::OpenWindow(std::string_view name) {
  Record("OpenWindow", name);
  window_ = std::string(name);
  SetValue("window", window_);
}

void qn_LobbyHud::PlayMusic(bool on) {
  Record("PlayMusic", on);
  music_ = on;
}

}  // namespace Kelt

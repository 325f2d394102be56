/*
 * Keeps the chat text and the input line's two states, recording repeated values too. Showing and
 * focusing are independent: hiding the input leaves inputFocused_ as it was, so closing the line
 * takes both calls.
 */
#include "hud/qn_ChatRoomHud.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ChatRoomHud);

qn_ChatRoomHud* qn_ChatRoomHud::Instance() { return FindInstance<qn_ChatRoomHud>(); }

void qn_ChatRoomHud::SetChatText(std::string_view text) {
  Record("SetChatText", text);
  chatText_ = std::string(text);
}

void qn_ChatRoomHud::ShowInput(bool shown) {
  Record("ShowInput", shown);
  inputShown_ = shown;
}

void qn_ChatRoomHud::FocusInput(bool focused) {
  Record("FocusInput", focused);
  inputFocused_ = focused;
}

}  // namespace Kelt

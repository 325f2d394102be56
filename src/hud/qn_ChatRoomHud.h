#pragma once
// The in-match chat's two HUD elements: the chat text (the history, which
// fades out when idle) and the chat input (shown and focused while the line
// is open).

#include "platform/engine/hud.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_ChatRoomHud : public HudPiece {
 public:
  static qn_ChatRoomHud* Instance();

  void SetChatText(std::string_view text);
  const std::string& chatText() const { return chatText_; }
  void ShowInput(bool shown);
  bool inputShown() const { return inputShown_; }
  void FocusInput(bool focused);
  bool inputFocused() const { return inputFocused_; }
  // The input field's text (what the player typed).
  std::string inputText;
  float chatAlpha = 1.f;  // written every frame of a fade (not recorded)

 private:
  std::string chatText_;
  bool inputShown_ = false;
  bool inputFocused_ = false;
};

}  // namespace Kelt

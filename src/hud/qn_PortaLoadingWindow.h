#pragma once
// The loading overlay of the sign-in scene: a content object and a middle text.

#include "platform/engine/hud.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_PortaLoadingWindow : public HudPiece {
 public:
  static qn_PortaLoadingWindow* Instance();
  void SetActive(bool active);
  void SetText(std::string_view text);
  bool isShowing() const { return showing_; }
  const std::string& text() const { return text_; }

 private:
  bool showing_ = false;
  std::string text_;
};

}  // namespace Kelt

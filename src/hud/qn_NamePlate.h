#pragma once
// The name shown above another member's character.

#include "platform/engine/hud.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_NamePlate : public HudPiece {
 public:
  // Both record only changes (called every frame and every second).
  void SetName(std::string_view name);
  void SetVisible(bool visible);
  const std::string& text() const { return text_; }
  bool visible() const { return visible_; }

 private:
  std::string text_;
  bool visible_ = false;
};

}  // namespace Kelt

#pragma once
// A menu screen of a headless build: named texts, elements shown or hidden
// and controls usable or not, each change recorded (platform/engine/hud.h)
// and kept as visible state that tests and apps read back.

#include "platform/engine/hud.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_ScreenHud : public HudPiece {
 public:
  void SetText(std::string_view element, std::string_view text);
  std::string Text(std::string_view element) const;
  // Elements never set are hidden and not interactable.
  void SetShown(std::string_view element, bool shown);
  bool IsShown(std::string_view element) const;
  void SetInteractable(std::string_view element, bool interactable);
  bool IsInteractable(std::string_view element) const;
};

}  // namespace Kelt

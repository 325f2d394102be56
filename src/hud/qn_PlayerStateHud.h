#pragma once
// The local player's stance icon and ladder indicator. Only changes are
// recorded (the movement controller may ask every frame).

#include "platform/engine/hud.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_PlayerStateHud : public HudPiece {
 public:
  static qn_PlayerStateHud* Instance();

  void SetStanceIcon(std::string_view icon);
  void ShowLadderIndicator(bool show);

  const std::string& stanceIcon() const { return stance_; }
  bool ladderIndicator() const { return ladder_; }

 private:
  std::string stance_;
  bool ladder_ = false;
};

}  // namespace Kelt

#pragma once
// An icon shown in the world for a while (a team-mate's death place).

#include "platform/engine/hud.h"

#include <string_view>

namespace Kelt {

class qn_WorldIconHud : public HudPiece {
 public:
  void ShowIcon(std::string_view icon, float seconds, float size);
};

}  // namespace Kelt

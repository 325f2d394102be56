#pragma once
// The results panel of a one-match room.

#include "platform/engine/hud.h"

#include <string_view>

namespace Kelt {

class qn_ResultsHud : public HudPiece {
 public:
  static qn_ResultsHud* Instance();
  void SetField(std::string_view field, std::string_view text);
  void ShowPanel();
};

}  // namespace Kelt

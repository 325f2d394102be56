#pragma once
// A character's icon on the minimap.

#include "platform/engine/hud.h"

namespace Kelt {

class qn_MiniMapItem : public HudPiece {
 public:
  // Record only changes (the network sync asks every frame).
  void ShowItem();
  void HideItem();
  bool itemShown() const { return shownItem_; }

 private:
  bool shownItem_ = true;
};

}  // namespace Kelt

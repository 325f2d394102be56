#pragma once
// The crosshair's hit marker: the local player's shot hit someone.

#include "platform/engine/hud.h"

namespace Kelt {

class qn_HitMarkerHud : public HudPiece {
 public:
  static qn_HitMarkerHud* Instance();
  void OnHit();
  int hits() const { return hits_; }

 private:
  int hits_ = 0;
};

}  // namespace Kelt

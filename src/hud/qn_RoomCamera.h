#pragma once
// The free camera shown while the local player has no character.

#include "platform/engine/hud.h"

namespace Kelt {

class qn_RoomCamera : public HudPiece {
 public:
  static qn_RoomCamera* Instance();
  void SetActive(bool active);
  bool active() const { return active_; }
  void ResetRotation();
  void SetControl(bool enabled);

 private:
  bool active_ = true;
};

}  // namespace Kelt

#pragma once
// The weapon pick-up prompt: the weapon on offer and whether the player
// already carries it (then it cannot be taken). Visible state: shown,
// "gunName", "icon", "equipped" ("true"/"false").

#include "platform/engine/hud.h"

namespace Kelt {

class Component;

class qn_PickUpHud : public HudPiece {
 public:
  static qn_PickUpHud* Instance();

  void Awake() override { Show(false); }
  // `pickup` is the offering pick-up; hiding names it too, so one pick-up
  // leaving does not hide another's prompt.
  void SetPickUp(bool show, int gunID, const Component* pickup, bool equipped);
  const Component* offering() const { return offering_; }

 private:
  const Component* offering_ = nullptr;  // compared only, never dereferenced
};

}  // namespace Kelt

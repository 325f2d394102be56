#pragma once
// One row of a class-customization weapon list: the weapon's icon and name,
// and a lock (price not paid, or level not reached) that makes its button
// unusable. Visible state: "icon", "name", "lock" ("true"/"false"),
// "lockText", "interactable" ("true"/"false"), "alpha" (fade-in, "F2").

#include "platform/engine/hud.h"
#include "progression/class_customization_types.h"

namespace Kelt::ClassCustomization {

class qn_ClassCustomize;

class qn_ClassInfoUI : public HudPiece {
 public:
  float fadeStep = 0.04f;  // seconds of fade-in delay per list position

  // Fills the row for `info` shown in list slot `slot` at `listId`.
  void GetInfo(const WeaponItemData& info, int slot, int listId, qn_ClassCustomize& owner);
  // The row's button: puts this weapon in the list's slot.
  void ChangeSlot();

  int GunID() const { return gunID_; }
  int slot() const { return slot_; }
  int listId() const { return listId_; }
  bool interactable() const { return interactable_; }
  bool locked() const { return locked_; }
  float alpha() const { return alpha_; }

 private:
  void SetInteractable(bool on);
  void SetLock(bool on, std::string text = {});
  Routine FadeIn(float delay);
  int gunID_ = -1;
  int slot_ = 0;
  int listId_ = 0;
  bool interactable_ = true;
  bool locked_ = false;
  float alpha_ = 1.f;
  Ref<qn_ClassCustomize> owner_;
};

}  // namespace Kelt::ClassCustomization

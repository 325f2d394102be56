/*
 * Keeps the weapon panel's state for the getters and records changes of loadout, slot, mode and
 * notice.
 */
#include "hud/qn_AmmoHud.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AmmoHud);

qn_AmmoHud* qn_AmmoHud::Instance() { return FindInstance<qn_AmmoHud>(); }

void qn_AmmoHud::SetLoadout(const std::array<int, 4>& gunIDs) {
  loadout_ = gunIDs;
  Record("SetLoadout", gunIDs[0], gunIDs[1], gunIDs[2], gunIDs[3]);
}
void qn_AmmoHud::SelectSlot(int slot) {
  slot_ = slot;
  Record("SelectSlot", slot);
}
void qn_AmmoHud::ReplaceSlot(int slot, int gunID) {
  // A slot outside 0 to 3 leaves the loadout untouched, yet the call is still recorded below.
  if (slot >= 0 && slot < 4) loadout_[static_cast<size_t>(slot)] = gunID;
  Record("ReplaceSlot", slot, gunID);
}
void qn_AmmoHud::SetFireMode(std::string_view text) {
  // Compared with the kept text, so a caller may repeat the mode freely without adding to the
  // record.
  if (text == fireMode_) return;
  fireMode_.assign(text);
  Record("SetFireMode", text);
}
void qn_AmmoHud::Notify(std::string_view text) {
  notice_.assign(text);
  Record("Notify", text);
}

}  // namespace Kelt

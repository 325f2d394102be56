/*
 * Drives the prompt through one entry point and remembers which pick-up made the current offer.
 */
#include "hud/qn_PickUpHud.h"

#include "core/game_data.h"
#include "core/text_format.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PickUpHud);

qn_PickUpHud* qn_PickUpHud::Instance() { return FindInstance<qn_PickUpHud>(); }

void qn_PickUpHud::SetPickUp(bool show, int gunID, const Component* pickup, bool equipped) {
  Record("SetPickUp", show, gunID, equipped);
  if (!show) {
    // A hide from a pick-up other than the current one is ignored, while a null pickup hides
    // whatever is offered.
    if (pickup && pickup != offering_) return;
    offering_ = nullptr;
    Show(false);
    return;
  }
  offering_ = pickup;
  if (const qn_GunInfo* gun = qn_GameData::Instance().GetWeapon(gunID)) {
    SetValue("gunName", Text::ToUpper(gun->Name));
    SetValue("icon", gun->GunIcon);
  }
  SetValue("equipped", equipped ? "true" : "false");
  Show(true);
}

}  // namespace Kelt

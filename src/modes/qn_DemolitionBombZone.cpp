/*
 * Stands on its named map place and tells the mode, with true or false and itself as the zone,
 * when the local character enters or leaves. Other colliders are ignored, and without a mode
 * nothing happens.
 */
#include "modes/qn_DemolitionBombZone.h"

#include "modes/map_trigger.h"
#include "modes/qn_Demolition.h"
#include "platform/physics/physics.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DemolitionBombZone);

void qn_DemolitionBombZone::Awake() { PlaceMapTrigger(*this, "bombZone", ZoneName, "Bomb zone"); }

void qn_DemolitionBombZone::OnTriggerEnter(Collider& other) {
  if (!IsLocalCharacter(other)) return;
  if (qn_Demolition* mode = qn_Demolition::Instance()) mode->OnEnterInZone(true, *this);
}

void qn_DemolitionBombZone::OnTriggerExit(Collider& other) {
  if (!IsLocalCharacter(other)) return;
  if (qn_Demolition* mode = qn_Demolition::Instance()) mode->OnEnterInZone(false, *this);
}

}  // namespace Kelt

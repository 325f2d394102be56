/*
 * Counts the local player's hits and records each one; the count has no reset.
 */
#include "hud/qn_HitMarkerHud.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_HitMarkerHud);

qn_HitMarkerHud* qn_HitMarkerHud::Instance() { return FindInstance<qn_HitMarkerHud>(); }

void qn_HitMarkerHud::OnHit() {
  ++hits_;
  Record("OnHit");
}

}  // namespace Kelt

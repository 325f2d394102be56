/*
 * Keeps where the latest hit came from and counts the hits, so count() tells two hits from the
 * same spot apart.
 */
#include "hud/qn_DamageIndicatorHud.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DamageIndicatorHud);

qn_DamageIndicatorHud* qn_DamageIndicatorHud::Instance() { return FindInstance<qn_DamageIndicatorHud>(); }

void qn_DamageIndicatorHud::PointAt(const Vector3& source) {
  source_ = source;
  ++count_;
  Record("PointAt", source);
}

}  // namespace Kelt

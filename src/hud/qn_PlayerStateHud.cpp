/*
 * Remembers the last stance icon and ladder state and compares before recording. The ladder flag
 * starts false, so a first request to hide it records nothing.
 */
#include "hud/qn_PlayerStateHud.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PlayerStateHud);

qn_PlayerStateHud* qn_PlayerStateHud::Instance() { return FindInstance<qn_PlayerStateHud>(); }

void qn_PlayerStateHud::SetStanceIcon(std::string_view icon) {
  if (icon == stance_) return;
  stance_.assign(icon);
  Record("SetStanceIcon", icon);
}

void qn_PlayerStateHud::ShowLadderIndicator(bool show) {
  if (show == ladder_) return;
  ladder_ = show;
  Record("ShowLadderIndicator", show);
}

}  // namespace Kelt

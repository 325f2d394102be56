/*
 * Records the icon with its duration and size; no timer runs here.
 */
#include "hud/qn_WorldIconHud.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_WorldIconHud);

void qn_WorldIconHud::ShowIcon(std::string_view icon, float seconds, float size) {
  Record("ShowIcon", icon, seconds, size);
}

}  // namespace Kelt

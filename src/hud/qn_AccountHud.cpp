/*
 * Registers the four account screens as components and gives them an Instance() lookup through
 * FindInstance. The sign-in screen also keeps the number of the panel last shown, which is -1
 * until the first ShowPanel.
 */
#include "hud/qn_AccountHud.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_LoginHud);
KELT_REGISTER_COMPONENT(qn_ProfileHud);
KELT_REGISTER_COMPONENT(qn_SupportHud);
KELT_REGISTER_COMPONENT(qn_AdminHud);

qn_LoginHud* qn_LoginHud::Instance() { return FindInstance<qn_LoginHud>(); }
qn_ProfileHud* qn_ProfileHud::Instance() { return FindInstance<qn_ProfileHud>(); }
qn_SupportHud* qn_SupportHud::Instance() { return FindInstance<qn_SupportHud>(); }
qn_AdminHud* qn_AdminHud::Instance() { return FindInstance<qn_AdminHud>(); }

void qn_LoginHud::ShowPanel(int id) {
  Record("ShowPanel", id);
  panel_ = id;
}

}  // namespace Kelt

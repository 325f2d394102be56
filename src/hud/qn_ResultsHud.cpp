/*
 * Writes result texts as visible values under the caller's field names. The panel's own state uses
 * the key "panel" in the same set.
 */
#include "hud/qn_ResultsHud.h"

#include "platform/engine/device.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ResultsHud);

qn_ResultsHud* qn_ResultsHud::Instance() { return FindInstance<qn_ResultsHud>(); }
void qn_ResultsHud::SetField(std::string_view field, std::string_view text) {
  Record("SetField", field, text);
  SetValue(std::string(field), std::string(text));
}
void qn_ResultsHud::ShowPanel() {
  Record("ShowPanel");
  SetValue("panel", "shown");
}

}  // namespace Kelt

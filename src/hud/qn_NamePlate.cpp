/*
 * Caches the last name and visibility, so a repeated call with the same value records nothing.
 */
#include "hud/qn_NamePlate.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_NamePlate);

void qn_NamePlate::SetName(std::string_view name) {
  if (name == text_) return;
  text_.assign(name);
  Record("SetName", name);
}

void qn_NamePlate::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  Record("SetVisible", visible);
}

}  // namespace Kelt

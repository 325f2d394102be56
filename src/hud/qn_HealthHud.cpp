/*
 * Keeps the values behind the health bar and the out-of-bounds warning for the getters; the
 * spawn-protection seconds are recorded without being kept.
 */
#include "hud/qn_HealthHud.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_HealthHud);

qn_HealthHud* qn_HealthHud::Instance() { return FindInstance<qn_HealthHud>(); }

void qn_HealthHud::SetHealth(std::string_view text, float fill, const Vector4& color) {
  // Called every frame while health regenerates: only changes are recorded.
  if (text == text_ && fill == fill_ && color == color_) return;
  // Worked out before text_ is overwritten, or it would always be false. Fill and colour that move
  // under an unchanged text are stored without a record.
  const bool textChanged = text != text_;
  text_.assign(text);
  fill_ = fill;
  color_ = color;
  if (textChanged) Record("SetHealth", text, fill);
}

void qn_HealthHud::ShowSpawnProtection(int seconds) { Record("ShowSpawnProtection", seconds); }

void qn_HealthHud::ShowKillZone(bool show, std::string_view text) {
  killZoneShown_ = show;
  killZoneText_.assign(text);
  Record("ShowKillZone", show, text);
}

}  // namespace Kelt

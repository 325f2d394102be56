#include "platform/engine/gradient.h"

namespace Kelt {

Vector4 Gradient::Evaluate(float t) const {
  if (colorKeys.empty()) return Vector4(1.f);
  t = std::isfinite(t) ? Mathf::Clamp01(t) : 0.f;
  // Few keys, read every frame: a linear scan that needs no sorted copy.
  const GradientKey* below = nullptr;
  const GradientKey* above = nullptr;
  for (const GradientKey& k : colorKeys) {
    if (k.time <= t && (!below || k.time >= below->time)) below = &k;
    if (k.time >= t && (!above || k.time < above->time)) above = &k;
  }
  if (!below) return above->color;
  if (!above || above->time <= below->time) return below->color;
  float f = (t - below->time) / (above->time - below->time);
  return below->color + (above->color - below->color) * f;
}

}  // namespace Kelt

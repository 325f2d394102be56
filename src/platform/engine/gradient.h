#pragma once
// A colour gradient: colour keys at times in [0, 1], blended linearly.
// Authored as {"colorKeys": [{"time": 0, "color": {"r":1,"g":0,"b":0,"a":1}}, ...]}.

#include "platform/engine/json.h"
#include "platform/engine/math.h"

#include <vector>

namespace Kelt {

struct GradientKey {
  float time = 0.f;  // [0, 1]
  Vector4 color{1.f};
  KELT_RECORD(GradientKey, time, color)
};

struct Gradient {
  std::vector<GradientKey> colorKeys;  // any order; evaluated as sorted by time

  // The colour at t (clamped to [0, 1]); white without keys, the nearest
  // key's colour before the first or after the last.
  Vector4 Evaluate(float t) const;
  KELT_RECORD(Gradient, colorKeys)
};

}  // namespace Kelt

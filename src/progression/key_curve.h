#pragma once
// An authored curve for menu animations: keys of (time, value) in
// ascending time, read with linear blends between them and held flat
// before the first key and after the last. No keys reads as 0.

#include "platform/engine/json.h"
#include "platform/engine/math.h"

#include <vector>

namespace Kelt {

struct KeyCurve {
  std::vector<Vector2> keys;  // (time, value), ascending time

  float Evaluate(float t) const {
    if (keys.empty()) return 0.f;
    if (t <= keys.front().x) return keys.front().y;
    for (size_t i = 1; i < keys.size(); ++i) {
      const Vector2& a = keys[i - 1];
      const Vector2& b = keys[i];
      if (t > b.x) continue;
      const float span = b.x - a.x;
      return span > 0.f ? a.y + (b.y - a.y) * ((t - a.x) / span) : b.y;
    }
    return keys.back().y;
  }
  KELT_RECORD(KeyCurve, keys)
};

}  // namespace Kelt

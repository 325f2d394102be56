#pragma once
// The arrow that points at where the local player was hit from, recorded.

#include "platform/engine/hud.h"

namespace Kelt {

class qn_DamageIndicatorHud : public HudPiece {
 public:
  static qn_DamageIndicatorHud* Instance();
  void PointAt(const Vector3& source);
  const Vector3& lastSource() const { return source_; }
  int count() const { return count_; }

 private:
  Vector3 source_{0.f};
  int count_ = 0;
};

}  // namespace Kelt

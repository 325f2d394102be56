#pragma once
// One row of the level preview: icon, name, threshold and the user's
// progress toward it. Visible state: "icon", "name", "xp", "progress".

#include "platform/engine/hud.h"

namespace Kelt {

struct LevelInfo;
class qn_LevelPreview;

class qn_LevelPreviewUI : public HudPiece {
 public:
  float progress = 1.f;  // the bar's fill; rows already reached keep the template's

  void Set(const LevelInfo& info, int score, qn_LevelPreview& manager);
};

}  // namespace Kelt

/*
 * Fills one row of the level list and derives its bar from the score. The rows share the manager's
 * LevelToReachDetected flag, so the order of the Set calls decides which unreached row becomes the
 * selected one.
 */
#include "progression/qn_LevelPreviewUI.h"

#include "core/text_format.h"
#include "progression/qn_LevelManager.h"
#include "progression/qn_LevelPreview.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_LevelPreviewUI);

void qn_LevelPreviewUI::Set(const LevelInfo& info, int score, qn_LevelPreview& manager) {
  SetValue("icon", info.Icon);
  SetValue("name", Text::ToUpper(info.Name));
  SetValue("xp", Text::Format("{0}XP", info.ScoreNeeded));
  gameObject().SetName(info.Name);
  if (score < 0) {
    progress = 0.f;
  } else if (info.ScoreNeeded <= 0) {
    progress = 1.f;
  } else if (score < info.ScoreNeeded) {
    // A score of 250 toward 1000 gives 0.25. A score at or above a positive threshold enters no
    // branch and keeps the fill set beforehand.
    progress = std::clamp(static_cast<float>(score) / static_cast<float>(info.ScoreNeeded), 0.f, 1.f);
    // The first row not yet reached is the next level to reach.
    if (!manager.LevelToReachDetected) {
      manager.LevelToReachDetected = true;
      manager.selectedLevel = Ref<qn_LevelPreviewUI>(this);
    }
  }
  SetValue("progress", Text::FormatValue(progress, "F2"));
}

}  // namespace Kelt

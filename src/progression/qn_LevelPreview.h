#pragma once
// The level table as the lobby shows it: one row per level with the user's
// progress, the current and next level's icons, the score as XP and the
// bar toward the next level. Shown state is the list's; visible values:
// "currentLevelImg", "nextLevelImg", "scoreText", "progress", "scroll".

#include "platform/engine/hud.h"
#include "platform/engine/object.h"

#include <vector>

namespace Kelt {

class qn_LevelPreviewUI;

class qn_LevelPreview : public HudPiece {
 public:
  float PreviewFill = 1.f;  // the row template's bar fill
  KELT_FIELDS(qn_LevelPreview, PreviewFill)

  bool LevelToReachDetected = false;
  Ref<qn_LevelPreviewUI> selectedLevel;  // the row of the next level to reach

  // Scores the preview uses when no account exists, so the table shows filled.
  static constexpr int kScoreWithoutAccount = 10000;

  void Awake() override;
  void ShowList();
  void SnapTo() { ShowList(); }
  void CalculateLevel();

  std::vector<qn_LevelPreviewUI*> Rows() const;
  float scroll() const { return scroll_; }

 private:
  static int Score();
  void BuildRows();
  void ScrollToSelected();
  std::vector<Ref<qn_LevelPreviewUI>> rows_;
  float scroll_ = 0.f;
};

}  // namespace Kelt

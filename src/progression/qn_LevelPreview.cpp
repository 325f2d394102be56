/*
 * Builds the lobby's list of levels and shows how far the user's score has come. Awake creates one
 * row per level and hides the list; while the rows are set up, the first one still to be reached
 * stores itself in selectedLevel. ScrollToSelected then looks up that row's position. ShowList
 * reads the score again for the bar and repeats the scroll.
 */
#include "progression/qn_LevelPreview.h"

#include "core/text_format.h"
#include "match/match_seams.h"
#include "progression/qn_LevelManager.h"
#include "progression/qn_LevelPreviewUI.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_LevelPreview);

int qn_LevelPreview::Score() {
  const IMatchAccount* account = MatchAccount::Current();
  return account ? account->lifetimeScore() : kScoreWithoutAccount;
}

void qn_LevelPreview::Awake() {
  BuildRows();
  Show(false);
}

void qn_LevelPreview::BuildRows() {
  const int score = Score();
  for (const LevelInfo& level : qn_LevelManager::Instance().Levels) {
    GameObject& row = GameObject::Create(level.Name, &transform());
    auto& ui = row.AddComponent<qn_LevelPreviewUI>();
    // Assigned before Set, which leaves this fill untouched on a row whose positive threshold is
    // already reached.
    ui.progress = PreviewFill;
    ui.Set(level, score, *this);
    rows_.emplace_back(&ui);
  }
  ScrollToSelected();
}

void qn_LevelPreview::ScrollToSelected() {
  const qn_LevelPreviewUI* selected = selectedLevel.get();
  // No row is selected when the score has reached every level; the scroll position then stays as
  // it was.
  if (!selected) return;
  const auto rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != selected) continue;
    // Index over row count: the row at index 3 of 10 gives 0.30, and the last one 0.90.
    scroll_ = static_cast<float>(i) / static_cast<float>(rows.size());
    SetValue("scroll", Text::FormatValue(scroll_, "F2"));
    Record("ScrollTo", Value("scroll"));
  }
}

void qn_LevelPreview::ShowList() {
  LevelToReachDetected = false;
  Show(true);
  CalculateLevel();
  ScrollToSelected();
}

void qn_LevelPreview::CalculateLevel() {
  const qn_LevelManager& levels = qn_LevelManager::Instance();
  const int score = Score();
  SetValue("scoreText", Text::Format("{0} XP", score));
  const LevelInfo* current = levels.GetLevel(score);
  const LevelInfo* next = levels.GetNextLevel(score);
  if (!current || !next) return;
  SetValue("currentLevelImg", current->Icon);
  SetValue("nextLevelImg", next->Icon);
  // A slider's range is 0 to 1; a next threshold of 0 or less is reached by any score.
  const float progress = next->ScoreNeeded > 0
                             ? std::clamp(static_cast<float>(score) / static_cast<float>(next->ScoreNeeded), 0.f, 1.f)
                             : 1.f;
  // Measured from 0, not from the current level's threshold: 150 XP toward 300 shows 0.50 even if
  // the current level began at 100.
  SetValue("progress", Text::FormatValue(progress, "F2"));
}

std::vector<qn_LevelPreviewUI*> qn_LevelPreview::Rows() const {
  std::vector<qn_LevelPreviewUI*> out;
  for (const auto& r : rows_)
    if (qn_LevelPreviewUI* ui = r.get()) out.push_back(ui);
  return out;
}

}  // namespace Kelt

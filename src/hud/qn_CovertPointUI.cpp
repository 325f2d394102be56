/*
 * Turns the teams' scores and the running capture into bar fills and texts. SetUp comes first,
 * since it stores the goal that UpdateScore clamps to and divides by; it ends by resetting the
 * scores and the capture bar.
 */
#include "hud/qn_CovertPointUI.h"

#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/text_format.h"
#include "platform/engine/scene.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CovertPointUI);

qn_CovertPointUI* qn_CovertPointUI::Instance() { return FindInstance<qn_CovertPointUI>(); }

void qn_CovertPointUI::SetUp(int goal) {
  const qn_GameData& gd = qn_GameData::Instance();
  goal_ = goal;
  Record("SetUp", gd.Team1Name, gd.Team2Name, goal);
  SetValue("team1Name", gd.Team1Name);
  SetValue("team2Name", gd.Team2Name);
  SetValue("team1Color", Text::ColorToHex(gd.Team1Color, false));
  SetValue("team2Color", Text::ColorToHex(gd.Team2Color, false));
  SetValue("goal", std::to_string(goal));
  // The generic kill-goal display and clock give way to this HUD's own.
  SetValue("genericGoal", "hidden");
  SetValue("genericClock", "hidden");
  UpdateScore(0, 0);
  HideBar();
}

void qn_CovertPointUI::ShowBar(bool show, float percent, int time) {
  // Stored ahead of the early return, because the percent moves between two whole seconds and the
  // bar would otherwise advance in one-second jumps.
  barPercent_ = show ? percent : 0.f;
  // While the bar stays hidden the time is ignored, so the 7 that HideBar passes does not count as
  // a change.
  if (show == barShown_ && (!show || time == barTime_)) return;
  barShown_ = show;
  barTime_ = show ? time : -1;
  Record("ShowBar", show, time);
  // One is added so that the last second, time 0, reads 1 rather than 0.
  SetValue("bar", show ? Text::Format(qn_GameTexts::CoverPointTime, time + 1) : "");
}

void qn_CovertPointUI::UpdateScore(int team1, int team2) {
  // With a goal of 100, a score of 130 becomes 100 and fills the bar to 1, and a negative score
  // becomes 0. Without a goal the scores pass unclamped and both bars stay empty, which also
  // avoids a division by zero.
  if (goal_ > 0) {
    team1 = std::clamp(team1, 0, goal_);
    team2 = std::clamp(team2, 0, goal_);
  }
  fill1_ = goal_ > 0 ? static_cast<float>(team1) / static_cast<float>(goal_) : 0.f;
  fill2_ = goal_ > 0 ? static_cast<float>(team2) / static_cast<float>(goal_) : 0.f;
  Record("UpdateScore", team1, team2);
  SetValue("team1Score", std::to_string(team1));
  SetValue("team2Score", std::to_string(team2));
}

}  // namespace Kelt

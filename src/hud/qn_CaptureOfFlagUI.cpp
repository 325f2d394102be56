/*
 * Writes both teams' captures to the HUD as text. SetScores takes the totals, not increments, and
 * records the call even when they are unchanged.
 */
#include "hud/qn_CaptureOfFlagUI.h"

#include "platform/engine/scene.h"

#include <string>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CaptureOfFlagUI);

qn_CaptureOfFlagUI* qn_CaptureOfFlagUI::Instance() { return FindInstance<qn_CaptureOfFlagUI>(); }

void qn_CaptureOfFlagUI::SetScores(int team1, int team2) {
  Record("SetScores", team1, team2);
  SetValue("team1Score", std::to_string(team1));
  SetValue("team2Score", std::to_string(team2));
}

}  // namespace Kelt

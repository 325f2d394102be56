/*
 * Turns flag captures into team points and ends the round at the goal. A capture made on this
 * machine arrives in OnLocalPoint, which adds the team's point; the changed room properties then
 * reach OnRoomPropertiesUpdate, which shows the scores and tests the goal. The end of the round
 * thus hangs on the room's values and not on the local call.
 */
#include "modes/qn_CaptureOfFlag.h"

#include "hud/qn_CaptureOfFlagUI.h"
#include "modes/qn_FlagPoint.h"
#include "platform/engine/log.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CaptureOfFlag);

qn_CaptureOfFlag* qn_CaptureOfFlag::Instance() { return FindInstance<qn_CaptureOfFlag>(); }

qn_FlagPoint* qn_CaptureOfFlag::GetFlag(Team team) const {
  return team == Team::Team1 ? Team1Flag.get() : Team2Flag.get();
}

void qn_CaptureOfFlag::Awake() {
  // Corrected ahead of the base class's Awake, so that the mode is set up with a goal of at least
  // 1.
  if (CapturesToWin < 1) {
    Debug::LogError("qn_CaptureOfFlag: CapturesToWin must be 1 or more");
    CapturesToWin = 1;
  }
  qn_GameModeBase::Awake();
}

void qn_CaptureOfFlag::Initialize() {
  qn_GameModeBase::Initialize();
  if (GameObject* content = Content.get()) content->SetActive(accepted());
}

void qn_CaptureOfFlag::OnAccepted() {
  if (!Team1Flag || !Team2Flag) Debug::LogError("qn_CaptureOfFlag: Team1Flag and Team2Flag must name the two flags");
  if (qn_CaptureOfFlagUI* ui = qn_CaptureOfFlagUI::Instance()) ui->SetScores(TeamScore(Team::Team1), TeamScore(Team::Team2));
}

void qn_CaptureOfFlag::OnLocalPoint(int, Team team) {
  if (team == Team::None) return;
  AddTeamPoint(team);
}

void qn_CaptureOfFlag::OnRoomPropertiesUpdate(const NetTable& changed) {
  // Changes that carry no team score stop here, before the display and the goal are looked at.
  if (!ReadTeamScores(changed)) return;
  CheckScores();
  OutcomeMayHaveChanged();
}

void qn_CaptureOfFlag::CheckScores() {
  const int s1 = TeamScore(Team::Team1), s2 = TeamScore(Team::Team2);
  if (qn_CaptureOfFlagUI* ui = qn_CaptureOfFlagUI::Instance()) ui->SetScores(s1, s2);
  if (GoalReached(s1) || GoalReached(s2)) EndRoundAtGoal();
}

void qn_CaptureOfFlag::OnFinishTime(bool gameOver) { ShowFinalPanel(gameOver); }

}  // namespace Kelt

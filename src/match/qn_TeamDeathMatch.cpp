/*
 * Turns kills and points into team points, and lets the room's score properties drive the display
 * and the end of the round. Scoring itself does not check the goal; that happens in
 * OnRoomPropertiesUpdate.
 */
#include "match/qn_TeamDeathMatch.h"

#include "core/game_data.h"
#include "hud/qn_MatchHud.h"
#include "match/match_net.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_TeamDeathMatch);

void qn_TeamDeathMatch::OnAccepted() {
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowTeamScores(TeamScore(Team::Team1), TeamScore(Team::Team2));
}

void qn_TeamDeathMatch::OnLocalPlayerKill() { AddTeamPoint(MatchNet::LocalTeam()); }

void qn_TeamDeathMatch::OnLocalPoint(int, Team teamToAddPoint) { AddTeamPoint(teamToAddPoint); }

void qn_TeamDeathMatch::OnRoomPropertiesUpdate(const NetTable& changed) {
  // Changes that carry no team score stop here, before the goal check.
  if (!ReadTeamScores(changed)) return;
  const int s1 = TeamScore(Team::Team1), s2 = TeamScore(Team::Team2);
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowTeamScores(s1, s2);
  OutcomeMayHaveChanged();
  // Offline, scores are still shown, but reaching the goal does not end the round.
  if (qn_GameData::Instance().offlineMode) return;
  if (GoalReached(s1) || GoalReached(s2)) EndRoundAtGoal();
}

void qn_TeamDeathMatch::OnFinishTime(bool gameOver) {
  if (qn_GameData::Instance().offlineMode) return;
  ShowFinalPanel(gameOver);
}

std::string qn_TeamDeathMatch::WinnerName() const { return TeamWinnerName(); }

bool qn_TeamDeathMatch::isLocalPlayerWinner() const { return LocalTeamWins(); }

}  // namespace Kelt

/*
 * Runs the part of a round that game modes share: asking the match manager for acceptance,
 * mirroring the two team scores and naming the winner on the final panel. The score members are
 * copies of the room's values: Initialize loads them and ReadTeamScores refreshes them, while
 * AddTeamPoint writes to the room alone, so a point shows here once the change comes back.
 * ShowFinalPanel takes a second copy of the scores, which WinningTeam uses for as long as the
 * round counts as ended.
 */
#include "match/qn_GameModeBase.h"

#include "core/extensions.h"
#include "core/game_texts.h"
#include "core/properties_keys.h"
#include "core/text_format.h"
#include "hud/qn_MatchHud.h"
#include "match/match_net.h"
#include "match/qn_GameFinish.h"
#include "match/qn_GameManager.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_RoomSettings.h"
#include "platform/engine/log.h"

namespace Kelt {

void qn_GameModeBase::Awake() {
  if (MatchNet::Client().isConnected()) Initialize();
}

void qn_GameModeBase::Initialize() {
  qn_GameManager* gm = qn_GameManager::Instance();
  qn_MatchHud* hud = qn_MatchHud::Instance();
  // A missing manager counts as a refusal, so the early return below also keeps gm from being used
  // while null.
  accepted_ = gm && gm->IsGameMode(Mode(), this);
  if (hud) hud->ShowModeHud(Mode(), accepted_);
  if (!accepted_) return;
  // A master that takes over a running match keeps its state.
  if (!qn_MatchTimeManager::ClockPublished()) gm->SetGameState(MatchState::Starting);
  // A member who joins a running match starts from the room's scores instead of 0 to 0; an absent
  // or invalid value becomes 0.
  if (const NetRoom* room = MatchNet::Client().room()) {
    score1_ = MatchNet::TeamScoreValue(room->properties.Find(PropertiesKeys::Team1Score)).value_or(0);
    score2_ = MatchNet::TeamScoreValue(room->properties.Find(PropertiesKeys::Team2Score)).value_or(0);
  }
  OnAccepted();
}

int qn_GameModeBase::Goal() const {
  qn_RoomSettings* rs = qn_RoomSettings::Instance();
  return rs ? rs->GameGoal : 0;
}

bool qn_GameModeBase::GoalReached(int value) const {
  // Without the first test, a goal of 0 would be reached at a score of 0. With a goal of 50, a
  // value of 49 is false and 50 or 53 is true.
  const int goal = Goal();
  return goal > 0 && value >= goal;
}

void qn_GameModeBase::EndRoundAtGoal() {
  // Only a running round ends at the goal: points made while the match
  // waits for players or counts down to its start, or after the round's
  // end, change the scores but never end (or end again) a round.
  if (!qn_MatchTimeManager::RoundRunning()) return;
  qn_MatchTimeManager::Instance()->FinishRoundByGoal();
}

bool qn_GameModeBase::RoundFinished() {
  const qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  return timer && timer->isFinish;
}

std::string qn_GameModeBase::FinalLine() const {
  const std::string winner = WinnerName();
  const std::string_view name = winner.empty() ? qn_GameTexts::NoOneWonName : std::string_view(winner);
  return Text::ToUpper(Text::Format("{0} {1}", name, qn_GameTexts::FinalWinner));
}

void qn_GameModeBase::ShowFinalPanel(bool gameOver) {
  // The final scores and panelShown_ are set before FinalLine runs, because a winner's name taken
  // from WinningTeam depends on both.
  final1_ = score1_;
  final2_ = score2_;
  panelShown_ = true;
  panelGameOver_ = gameOver;
  panelLine_ = FinalLine();
  const std::string_view title = gameOver ? qn_GameTexts::FinalOneMatch : qn_GameTexts::FinalRounds;
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowFinalPanel(title, panelLine_);
}

void qn_GameModeBase::OutcomeMayHaveChanged() {
  if (!finalPanelShown()) return;
  std::string line = FinalLine();
  // In a team race, a late point that turns 10-8 into 10-9 leaves the line as it was and stops
  // here; one that makes it 10-10 redraws the panel.
  if (line == panelLine_) return;
  panelLine_ = std::move(line);
  const std::string_view title = panelGameOver_ ? qn_GameTexts::FinalOneMatch : qn_GameTexts::FinalRounds;
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowFinalPanel(title, panelLine_);
  // The win bonus follows the winner.
  if (panelGameOver_)
    if (qn_GameFinish* gf = qn_GameFinish::Instance()) gf->CollectData();
}

std::string qn_GameModeBase::TeamWinnerName() const {
  const Team w = WinningTeam();
  return w == Team::None ? std::string() : qn_Extensions::GetTeamName(w);
}

bool qn_GameModeBase::LocalTeamWins() const {
  const Team w = WinningTeam();
  return w != Team::None && w == MatchNet::LocalTeam();
}

void qn_GameModeBase::AddTeamPoint(Team team) {
  if (team != Team::Team1 && team != Team::Team2) return;
  // A point made after this member's round ended never counts; one made
  // before counts whenever its add reaches the service (nothing drops it).
  if (RoundFinished()) return;
  qn_Extensions::SetTeamScore(MatchNet::Client().room(), team, 1);
}

bool qn_GameModeBase::ReadTeamScores(const NetTable& changed) {
  const NetValue* v1 = changed.Find(PropertiesKeys::Team1Score);
  const NetValue* v2 = changed.Find(PropertiesKeys::Team2Score);
  const bool late = finalPanelShown();
  if (v1) {
    if (auto s = MatchNet::TeamScoreValue(v1)) {
      score1_ = *s;
      // With a final score of 10, a late 11 raises it, while a reset to 0 changes score1_ and
      // leaves final1_ at 10.
      if (late && *s > final1_) final1_ = *s;
    } else {
      Debug::LogWarning("rTs1 that is not an integer of 0 or more ignored");
    }
  }
  if (v2) {
    if (auto s = MatchNet::TeamScoreValue(v2)) {
      score2_ = *s;
      if (late && *s > final2_) final2_ = *s;
    } else {
      Debug::LogWarning("rTs2 that is not an integer of 0 or more ignored");
    }
  }
  // A rejected value still gives true, since its key was present, though the stored score has not
  // changed.
  return v1 || v2;
}

int qn_GameModeBase::TeamScore(Team team) const {
  return team == Team::Team1 ? score1_ : team == Team::Team2 ? score2_ : 0;
}

Team qn_GameModeBase::WinningTeam() const {
  // finalPanelShown also asks the timer, so the live scores take over again once isFinish is
  // cleared, although panelShown_ stays set.
  const bool ended = finalPanelShown();
  const int s1 = ended ? final1_ : score1_, s2 = ended ? final2_ : score2_;
  if (s1 > s2) return Team::Team1;
  if (s2 > s1) return Team::Team2;
  return Team::None;
}

}  // namespace Kelt

#include "match/qn_TeamDeathMatch.h"

#include "core/extensions.h"
#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/properties_keys.h"
#include "core/text_format.h"
#include "hud/qn_MatchHud.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_RoomSettings.h"
#include "platform/engine/log.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_TeamDeathMatch);

void qn_TeamDeathMatch::Awake() {
  if (MatchNet::Client().isConnected()) Initialize();
}

void qn_TeamDeathMatch::Initialize() {
  qn_GameManager* gm = qn_GameManager::Instance();
  qn_MatchHud* hud = qn_MatchHud::Instance();
  accepted_ = gm && gm->IsGameMode(GameMode::TDM, this);
  if (!accepted_) {
    if (hud) hud->ShowModeHud(GameMode::TDM, false);
    return;
  }
  // A master that takes over a running match keeps its state.
  if (!qn_MatchTimeManager::ClockPublished()) gm->SetGameState(MatchState::Starting);
  score1_ = MatchNet::TeamScoreValue(MatchNet::Client().room() ? MatchNet::Client().room()->properties.Find(PropertiesKeys::Team1Score) : nullptr).value_or(0);
  score2_ = MatchNet::TeamScoreValue(MatchNet::Client().room() ? MatchNet::Client().room()->properties.Find(PropertiesKeys::Team2Score) : nullptr).value_or(0);
  if (hud) {
    hud->ShowModeHud(GameMode::TDM, true);
    hud->ShowTeamScores(score1_, score2_);
  }
}

void qn_TeamDeathMatch::OnLocalPlayerKill() {
  const Team t = MatchNet::LocalTeam();
  if (t == Team::None) return;
  qn_Extensions::SetTeamScore(MatchNet::Client().room(), t, 1);
}

void qn_TeamDeathMatch::OnLocalPoint(int points, Team teamToAddPoint) {
  (void)points;  // every caller scores one point
  if (teamToAddPoint == Team::None) return;
  qn_Extensions::SetTeamScore(MatchNet::Client().room(), teamToAddPoint, 1);
}

void qn_TeamDeathMatch::OnRoomPropertiesUpdate(const NetTable& changed) {
  const NetValue* v1 = changed.Find(PropertiesKeys::Team1Score);
  const NetValue* v2 = changed.Find(PropertiesKeys::Team2Score);
  if (!v1 && !v2) return;
  if (v1) {
    if (auto s = MatchNet::TeamScoreValue(v1)) score1_ = *s;
    else Debug::LogWarning("rTs1 that is not an integer of 0 or more ignored");
  }
  if (v2) {
    if (auto s = MatchNet::TeamScoreValue(v2)) score2_ = *s;
    else Debug::LogWarning("rTs2 that is not an integer of 0 or more ignored");
  }
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowTeamScores(score1_, score2_);
  if (qn_GameData::Instance().offlineMode) return;
  qn_RoomSettings* rs = qn_RoomSettings::Instance();
  const int goal = rs ? rs->GameGoal : 0;
  if (goal <= 0) return;  // no limit
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  if (!timer || !timer->Initialized || timer->isFinish) return;
  if (score1_ >= goal || score2_ >= goal) timer->FinishRoundByGoal();
}

Team qn_TeamDeathMatch::WinningTeam() const {
  if (score1_ > score2_) return Team::Team1;
  if (score2_ > score1_) return Team::Team2;
  return Team::None;
}

void qn_TeamDeathMatch::OnFinishTime(bool gameOver) {
  if (qn_GameData::Instance().offlineMode) return;
  const Team w = WinningTeam();
  const std::string name = w == Team::None ? std::string(qn_GameTexts::NoOneWonName) : qn_Extensions::GetTeamName(w);
  const std::string_view title = gameOver ? qn_GameTexts::FinalOneMatch : qn_GameTexts::FinalRounds;
  if (qn_MatchHud* hud = qn_MatchHud::Instance())
    hud->ShowFinalPanel(title, Text::ToUpper(Text::Format("{0} {1}", name, qn_GameTexts::FinalWinner)));
}

bool qn_TeamDeathMatch::isLocalPlayerWinner() const {
  const Team w = WinningTeam();
  // A tie has no winner, also not for a member without a team.
  return w != Team::None && w == MatchNet::LocalTeam();
}

}  // namespace Kelt

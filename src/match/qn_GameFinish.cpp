/*
 * Turns the local member's kills, deaths, score and play time into a MatchResults, puts it on the
 * results HUD and stores it in the signed-in account. CollectData has to run first: it fills
 * results_ and sets collected_, without which SaveResults does nothing. Show saves, opens the
 * panel and starts the timer that ends in GoToLobby. Saving once per match rests on saved_
 * together with the statistics flag in qn_GameManager, whose leave routine also calls SaveResults.
 */
#include "match/qn_GameFinish.h"

#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/properties_keys.h"
#include "core/text_format.h"
#include "hud/qn_ResultsHud.h"
#include "match/match_net.h"
#include "match/match_rules.h"
#include "match/match_seams.h"
#include "match/qn_GameManager.h"
#include "platform/engine/scene.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_GameFinish);

qn_GameFinish* qn_GameFinish::Instance() { return FindInstance<qn_GameFinish>(); }

void qn_GameFinish::CollectData() {
  const qn_GameData& gd = qn_GameData::Instance();
  const ScoreRewards& sr = gd.ScoreReward;
  qn_GameManager* gm = qn_GameManager::Instance();
  MatchResults r;
  if (const NetPlayer* me = MatchNet::Client().localPlayer()) {
    r.kills = MatchNet::PlayerInt(*me, PropertiesKeys::KillsKey);
    r.deaths = MatchNet::PlayerInt(*me, PropertiesKeys::DeathsKey);
    r.score = MatchNet::PlayerInt(*me, PropertiesKeys::ScoreKey);
  }
  r.kdr = MatchRules::KillDeathRatio(r.kills, r.deaths);
  r.secondsPlayed = gm ? static_cast<int>(std::lround(gm->PlayedTime())) : 0;
  r.timeBonus = sr.ScorePerTimePlayed * r.secondsPlayed;
  r.headShots = gm ? gm->Headshots : 0;
  r.headShotBonus = sr.ScorePerHeadShot * r.headShots;
  r.winBonus = gm && gm->isLocalPlayerWinner() ? sr.ScoreForWinMatch : 0;
  // The headshot bonus is not added here because it counts as part of score: the HUD's score row
  // subtracts it and the headshot row shows it. With a score of 500 that includes 50 for
  // headshots, 120 for time and 100 for the win, the total is 720 and the rows read 450, 50, 120
  // and 100.
  r.totalScore = r.timeBonus + r.score + r.winBonus;
  r.coins = MatchRules::CoinsFor(r.totalScore, gd.VirtualCoins.CoinScoreValue);
  results_ = r;

  if (qn_ResultsHud* hud = qn_ResultsHud::Instance()) {
    hud->SetField("name", MatchNet::Client().nickName());
    hud->SetField("kills", Text::Format("{0}: <b>{1}</b>", Text::ToUpper(qn_GameTexts::Kills), r.kills));
    hud->SetField("deaths", Text::Format("{0}: <b>{1}</b>", Text::ToUpper(qn_GameTexts::Deaths), r.deaths));
    hud->SetField("score", Text::Format("{0}: <b>{1}</b>", Text::ToUpper(qn_GameTexts::Score), r.score - r.headShotBonus));
    hud->SetField("winBonus", Text::Format(qn_GameTexts::WinMatch, r.winBonus));
    hud->SetField("kdr", Text::Format("{0}\n<size=10>KDR</size>", r.kdr));
    hud->SetField("timePlayed", Text::Format("{0} <b>{1}</b> +{2}", Text::ToUpper(qn_GameTexts::TimePlayed),
                                             MatchRules::PlayedText(r.secondsPlayed), r.timeBonus));
    hud->SetField("headShots", Text::Format("{0} <b>{1}</b> +{2}", Text::ToUpper(qn_GameTexts::HeadShot), r.headShots,
                                            r.headShotBonus));
    hud->SetField("totalScore",
                  Text::Format("{0}\n<size=9>{1}</size>", r.totalScore, Text::ToUpper(qn_GameTexts::TotalScore)));
    hud->SetField("coins", Text::Format("+{0}\n<size=9>COINS</size>", r.coins));
  }

  collected_ = true;
}

void qn_GameFinish::SaveResults() {
  qn_GameManager* gm = qn_GameManager::Instance();
  // One save per match, however often the results are computed.
  if (!collected_ || saved_ || (gm && gm->matchStatisticsSaved())) return;
  // Both flags go up before the account is used, and also when nobody is signed in. The manager's
  // flag keeps RunLeaveRoutine from adding the same kills and deaths again through
  // SaveRoundStatistics.
  saved_ = true;
  if (gm) gm->MarkMatchStatisticsSaved();
  if (IMatchAccount* a = MatchAccount::SignedIn()) {
    a->SaveStatistics(results_.totalScore, results_.kills, results_.deaths);
    if (gm) gm->SavePlayTime();
    if (results_.coins > 0) a->AddCoins(results_.coins);
  }
}

void qn_GameFinish::Show() {
  SaveResults();
  if (qn_ResultsHud* hud = qn_ResultsHud::Instance()) hud->ShowPanel();
  Invoke("AutoLeave", AutoLeaveDelay, [this] { AutoLeave(); });
}

void qn_GameFinish::GoToLobby() {
  // Drops the pending AutoLeave, so that a member who leaves by hand does not leave a second time
  // when the delay runs out.
  CancelInvoke();
  if (qn_GameManager* gm = qn_GameManager::Instance()) {
    gm->LeaveMatch(LeaveReason::MatchEnd, false);
    return;
  }
  NetworkClient& c = MatchNet::Client();
  if (!c.isConnected()) MatchNet::LoadLobby(qn_GameData::Instance().MainMenuScene);
  else c.LeaveRoom();
}

void qn_GameFinish::AutoLeave() { GoToLobby(); }

}  // namespace Kelt

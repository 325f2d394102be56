#pragma once
// The results screen of a one-match room: turns the finished match into
// score and coins, saves them to the account and leads back to the lobby.

#include "core/network_helper.h"

namespace Kelt {

struct MatchResults {
  int kills = 0, deaths = 0, score = 0, kdr = 0;
  int secondsPlayed = 0, timeBonus = 0;
  int headShots = 0, headShotBonus = 0;
  int winBonus = 0, totalScore = 0, coins = 0;
};

class qn_GameFinish : public qn_NetworkHelper {
 public:
  float AutoLeaveDelay = 60.f;  // seconds the panel stays before leaving on its own
  KELT_FIELDS(qn_GameFinish, AutoLeaveDelay)

  static qn_GameFinish* Instance();

  // Computes, shows and saves the results (the save runs once per match).
  void CollectData();
  const MatchResults& results() const { return results_; }
  void Show();
  void GoToLobby();
  void AutoLeave();

 private:
  MatchResults results_;
  bool collected_ = false;
};

}  // namespace Kelt

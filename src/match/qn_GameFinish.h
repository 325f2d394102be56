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

  // Computes and shows the results; again when a late point changes the
  // round's winner.
  // called on: every member of a one-match room, when its round ends
  void CollectData();
  const MatchResults& results() const { return results_; }
  // Saves the collected results to the account, once per match: when the
  // panel opens at the end of the after-round countdown (late points have
  // settled by then), or when the member leaves before that.
  void SaveResults();
  void Show();
  void GoToLobby();
  void AutoLeave();

 private:
  MatchResults results_;
  bool collected_ = false;
  bool saved_ = false;
};

}  // namespace Kelt

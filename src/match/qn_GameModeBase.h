#pragma once
// The base of every game mode: each IGameMode operation does nothing unless
// a mode overrides it, and the round flow the modes share is written here
// once:
//   - acceptance: when the mode wakes it asks the match manager whether it
//     is the room's mode; accepted, it shows its HUD and the master (before
//     any clock exists) sends Starting; refused, it hides its HUD and idles;
//   - the running round (qn_MatchTimeManager::isRoundRunning), the goal and
//     the goal check that ends the round;
//   - the final panel of the round's end, which follows points that settle
//     after the end (see ShowFinalPanel);
//   - the two team scores ("rTs1"/"rTs2") for the modes that race on them.
// A mode overrides only what differs.

#include "core/network_helper.h"
#include "match/IGameMode.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_GameModeBase : public qn_NetworkHelper, public IGameMode {
 public:
  // Connected: Initialize().
  void Awake() override;

  void Initialize() override;
  void OnFinishTime(bool) override {}
  void OnLocalPoint(int, Team) override {}
  void OnLocalPlayerKill() override {}
  void OnLocalPlayerDeath() override {}
  void OnOtherPlayerEnter(const NetPlayer&) override {}
  void OnOtherPlayerLeave(const NetPlayer&) override {}
  void OnRoomPropertiesUpdate(const NetTable&) override {}
  bool isLocalPlayerWinner() const override { return false; }

  bool accepted() const { return accepted_; }
  // Team1 or Team2 when its score is higher, None on a tie. Once the round
  // has ended: of the round's final scores (see ShowFinalPanel).
  Team WinningTeam() const;
  int TeamScore(Team team) const;

 protected:
  virtual GameMode Mode() const = 0;
  // The mode's own start-up once it is the room's mode.
  virtual void OnAccepted() {}
  // The score that ends the round; 0 or less is no limit. The room's goal
  // ("rG") unless a mode has its own.
  virtual int Goal() const;

  bool GoalReached(int value) const;
  // Ends the round on this member because its mode reached the goal.
  void EndRoundAtGoal();
  // This member's round has ended and its final countdown runs.
  static bool RoundFinished();
  // The team with the higher score ("" on a tie), for team races.
  std::string TeamWinnerName() const;
  // The local member's team has the higher score; nobody wins a tie, also
  // not a member without a team.
  bool LocalTeamWins() const;

  // The round's winner as the final panel names it; empty: no one (a tie).
  virtual std::string WinnerName() const { return {}; }
  // "Won this round!" after WinnerName ("No One" when empty), upper-cased,
  // under the title of the room's style. A point made before the end can
  // settle after it (its add was on its way); the mode then calls
  // OutcomeMayHaveChanged and the panel, the winner and a one-match room's
  // results follow, so every member ends up showing what the room's values
  // say.
  void ShowFinalPanel(bool gameOver);
  void OutcomeMayHaveChanged();
  bool finalPanelShown() const { return panelShown_ && RoundFinished(); }

  // One point for Team1 or Team2 (any other team scores nothing), unless
  // this member's round has ended.
  void AddTeamPoint(Team team);
  // Takes "rTs1"/"rTs2" from a change (a value that is not an integer of 0
  // or more is logged and ignored); true when either was among the keys.
  // While the final panel is shown, a score that grows is a late point of
  // the round and counts for its outcome; one that falls is the next
  // round's reset and does not.
  bool ReadTeamScores(const NetTable& changed);

 private:
  std::string FinalLine() const;

  bool accepted_ = false;
  int score1_ = 0, score2_ = 0;
  int final1_ = 0, final2_ = 0;  // the ended round's scores, raised by late points
  bool panelShown_ = false;
  bool panelGameOver_ = false;
  std::string panelLine_;
};

}  // namespace Kelt

#pragma once
// The base of every game mode: each IGameMode operation does nothing unless
// a mode overrides it, and the round flow the modes share is written here
// once:
//   - acceptance: when the mode wakes it asks the match manager whether it
//     is the room's mode; accepted, it shows its HUD and the master (before
//     any clock exists) sends Starting; refused, it hides its HUD and idles;
//   - the running round (qn_MatchTimeManager::isRoundRunning), the goal and
//     the goal check that ends the round;
//   - the final panel of the round's end;
//   - the two team scores ("rTs1"/"rTs2") for the modes that race on them.
// A mode overrides only what differs.

#include "core/network_helper.h"
#include "match/IGameMode.h"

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
  // Team1 or Team2 when its score is higher, None on a tie.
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
  // "Won this round!" after the winner's name ("No One" when empty),
  // upper-cased, under the title of the room's style.
  void ShowFinalPanel(bool gameOver, std::string_view winnerName) const;

  // One point for Team1 or Team2 (any other team scores nothing), unless
  // this member's round has ended.
  void AddTeamPoint(Team team);
  // Takes "rTs1"/"rTs2" from a change (a value that is not an integer of 0
  // or more is logged and ignored); true when either was among the keys.
  bool ReadTeamScores(const NetTable& changed);

 private:
  bool accepted_ = false;
  int score1_ = 0, score2_ = 0;
};

}  // namespace Kelt

#pragma once
// Team deathmatch: two teams race to the room's goal; the scores are the
// room properties "rTs1" and "rTs2".

#include "match/qn_GameModeBase.h"

namespace Kelt {

class qn_TeamDeathMatch : public qn_GameModeBase {
 public:
  void OnFinishTime(bool gameOver) override;
  // A point for the team (every caller scores one).
  void OnLocalPoint(int points, Team teamToAddPoint) override;
  // A point for the local player's team.
  void OnLocalPlayerKill() override;
  // Shows the scores and ends the round at the goal.
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
  bool isLocalPlayerWinner() const override;

 protected:
  GameMode Mode() const override { return GameMode::TDM; }
  void OnAccepted() override;
  std::string WinnerName() const override;
};

}  // namespace Kelt

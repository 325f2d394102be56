#pragma once
// Team deathmatch: two teams race to the room's goal; the scores are the
// room properties "rTs1" and "rTs2".

#include "core/network_helper.h"
#include "match/IGameMode.h"

namespace Kelt {

class qn_TeamDeathMatch : public qn_NetworkHelper, public IGameMode {
 public:
  void Awake() override;

  void Initialize() override;
  void OnFinishTime(bool gameOver) override;
  void OnLocalPoint(int points, Team teamToAddPoint) override;
  void OnLocalPlayerKill() override;
  void OnLocalPlayerDeath() override {}
  void OnOtherPlayerEnter(const NetPlayer&) override {}
  void OnOtherPlayerLeave(const NetPlayer&) override {}
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
  bool isLocalPlayerWinner() const override;

  // Team1 or Team2 when its score is higher, None on a tie.
  Team WinningTeam() const;
  bool accepted() const { return accepted_; }

 private:
  int score1_ = 0, score2_ = 0;
  bool accepted_ = false;
};

}  // namespace Kelt

#pragma once
// Free-for-all: every player alone; the first to the room's goal in kills
// ends the round.

#include "core/network_helper.h"
#include "match/IGameMode.h"

#include <string>
#include <vector>

namespace Kelt {

class qn_FreeForAll : public qn_NetworkHelper, public IGameMode {
 public:
  std::vector<const NetPlayer*> FFAPlayerSort;  // rebuilt on every check
  bool isSub = false;

  void Awake() override;
  void OnDisable() override;

  void Initialize() override;
  void OnFinishTime(bool gameOver) override;
  void OnLocalPoint(int, Team) override {}
  void OnLocalPlayerKill() override {}
  void OnLocalPlayerDeath() override {}
  void OnOtherPlayerEnter(const NetPlayer&) override {}
  void OnOtherPlayerLeave(const NetPlayer&) override {}
  void OnRoomPropertiesUpdate(const NetTable&) override {}
  bool isLocalPlayerWinner() const override;

  void OnPlayerPropertiesUpdate(const NetPlayer& member, const NetTable& changed);
  // The leader: most kills, ties to the lowest actor number (the same on every member).
  const NetPlayer* GetBestPlayer();
  // Ends the round when the best bot has reached the goal (the bot manager calls it).
  void CheckBotGoal();
  bool accepted() const { return accepted_; }

 private:
  void SortPlayers();
  bool RoundRunning() const;
  bool accepted_ = false;
};

}  // namespace Kelt

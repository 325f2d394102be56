#pragma once
// Free-for-all: every player alone; the first to the room's goal in kills
// ends the round.

#include "match/qn_GameModeBase.h"

#include <string>
#include <vector>

namespace Kelt {

class qn_FreeForAll : public qn_GameModeBase {
 public:
  std::vector<const NetPlayer*> FFAPlayerSort;  // rebuilt on every check
  bool isSub = false;

  void OnDisable() override;

  void OnFinishTime(bool gameOver) override;
  bool isLocalPlayerWinner() const override;

  // Shows the leader and ends the round at the goal.
  // called on: every member, on every "Kills" change of any member
  void OnPlayerPropertiesUpdate(const NetPlayer& member, const NetTable& changed);
  // The leader: most kills, ties to the lowest actor number (the same on every member).
  const NetPlayer* GetBestPlayer();
  // Ends the round when the best bot has reached the goal.
  // called on: every member (the bot manager, as bots score)
  void CheckBotGoal();

 protected:
  GameMode Mode() const override { return GameMode::FFA; }
  void OnAccepted() override;

 private:
  void SortPlayers();
};

}  // namespace Kelt

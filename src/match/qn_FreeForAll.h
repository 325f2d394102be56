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
  // The leader the HUD shows: most kills, ties to the lowest actor number
  // (the same on every member).
  const NetPlayer* GetBestPlayer();
  // Ends the round when the best bot has reached the goal.
  // called on: every member (the bot manager, as bots score)
  void CheckBotGoal();

 protected:
  GameMode Mode() const override { return GameMode::FFA; }
  void OnAccepted() override;
  // The member with the most kills; no one when two share the top (a tie),
  // or the best bot once it has reached the goal. Once the round has ended:
  // of the round's final kills, raised by kills that settle late.
  std::string WinnerName() const override;

 private:
  struct Standing {
    int actor = 0;
    std::string name;
    int kills = 0;
  };
  void SortPlayers();
  std::vector<Standing> final_;  // the ended round's kills
};

}  // namespace Kelt

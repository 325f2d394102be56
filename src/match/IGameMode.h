#pragma once
// The interface every game mode implements. Exactly one mode component of a
// match scene is accepted by the match manager and receives the match's
// events from then on.

#include "platform/net/network.h"

namespace Kelt {

enum class Team : int32_t;

class IGameMode {
 public:
  virtual ~IGameMode() = default;
  // Registers with the match manager (as the mode does when it starts).
  virtual void Initialize() = 0;
  // The round's time is up or its goal was reached; gameOver in a one-match room.
  virtual void OnFinishTime(bool gameOver) = 0;
  // A point scored for a team by this machine (bots' kills, captures).
  virtual void OnLocalPoint(int points, Team teamToAddPoint) = 0;
  virtual void OnLocalPlayerKill() = 0;
  virtual void OnLocalPlayerDeath() = 0;
  virtual void OnOtherPlayerEnter(const NetPlayer& member) = 0;
  virtual void OnOtherPlayerLeave(const NetPlayer& member) = 0;
  virtual void OnRoomPropertiesUpdate(const NetTable& changed) = 0;
  virtual bool isLocalPlayerWinner() const = 0;
};

}  // namespace Kelt

#pragma once
// The interface every game mode implements. Exactly one mode component of a
// match scene is accepted by the match manager and receives the match's
// events from then on. Modes derive from qn_GameModeBase, which gives every
// operation a default that does nothing and holds the shared round flow.

#include "platform/net/network.h"

namespace Kelt {

enum class Team : int32_t;

class IGameMode {
 public:
  virtual ~IGameMode() = default;
  // Registers with the match manager (as the mode does when it starts).
  // called on: every member
  virtual void Initialize() = 0;
  // The round's time is up or its goal was reached; gameOver in a one-match room.
  // called on: every member, once per round
  virtual void OnFinishTime(bool gameOver) = 0;
  // A point scored for a team by this machine (bots' kills, captures).
  // called on: the member that scored (a bot's kill: the master)
  virtual void OnLocalPoint(int points, Team teamToAddPoint) = 0;
  // called on: the killer's member
  virtual void OnLocalPlayerKill() = 0;
  // called on: the member whose player died
  virtual void OnLocalPlayerDeath() = 0;
  // called on: every member
  virtual void OnOtherPlayerEnter(const NetPlayer& member) = 0;
  // called on: every member
  virtual void OnOtherPlayerLeave(const NetPlayer& member) = 0;
  // called on: every member, the writer included
  virtual void OnRoomPropertiesUpdate(const NetTable& changed) = 0;
  virtual bool isLocalPlayerWinner() const = 0;
};

}  // namespace Kelt

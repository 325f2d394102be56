#pragma once
// The shared state of one cover point (status, owner, who is inside) and
// the rules that move it. Every member applies the same entries and exits,
// in the service's order, to its own copy; the point's scene object runs
// the capture fill.

#include "core/enums.h"
#include "platform/engine/scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kelt {

class qn_CoverPointBase;

// Eviction is both what a member sends when it leaves a point and a status
// (someone is still inside after a departure).
enum class CovertPointStatus : int32_t { Untaked = 0, Taking = 1, Contested = 2, Taked = 3, Eviction = 4 };

struct qn_CPBaseInfo {
  std::string Name;    // in the capture message
  std::string Letter;  // the HUD's label
  SceneRef<qn_CoverPointBase> pointBase;  // the point's scene object
  KELT_RECORD(qn_CPBaseInfo, Name, Letter, pointBase)

  CovertPointStatus pointStatus = CovertPointStatus::Untaked;
  Team TeamOwner = Team::None;
  std::vector<int> team1ActorsIn, team2ActorsIn;  // actor numbers, no duplicates

  // A member of `team` (Team1 or Team2) came in or went out.
  void Enter(int actor, Team team);
  void Exit(int actor, Team team);

  void SetStatus(CovertPointStatus newStatus, Team team);
  void CheckNewEntrance(Team team, CovertPointStatus newStatus);
  void CheckExit(Team team);
  // The team has strictly more members inside than the other.
  bool CanTakePoint(Team team) const;
  // Into the team's list (out of the other's, for a member that changed team).
  void AddPlayerInPoint(int actor, Team team);
  // Out of both lists; true when both are empty afterwards.
  bool RemovePlayerFromPoint(int actor);
  bool OwnerTeamContainPlayer(int actorNumber) const;
  bool Contains(int actorNumber) const;
};

}  // namespace Kelt

#pragma once
// Reads the room's rules when the match scene loads, resets every member's
// counters (and again at each new round) and places players in teams
// automatically.

#include "core/enums.h"
#include "core/updatable_behaviour.h"

namespace Kelt {

class qn_RoomSettings : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_RoomSettings)

  static constexpr float kAutoTeamDelay = 3.f;  // seconds

  bool AutoTeamSelection = false;
  int GameGoal = 0;  // 0 or less: no limit
  GameMode currentGameMode = GameMode::FFA;
  int anisotropicFiltering = 2;  // 0 off, 1 on, other: forced on

  static qn_RoomSettings* Instance();

  // atSceneLoad: a member that becomes master while the match runs keeps
  // the team scores (the reset of a new round always clears them).
  // called on: every member (the master also zeroes the team scores)
  void ResetRoom(bool atSceneLoad = false);
  // called on: the local member, 3 s after the map loaded
  void SelectTeamAutomatically();
  void LoadPrefs();

  void Awake() override;
};

}  // namespace Kelt

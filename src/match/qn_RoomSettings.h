#pragma once
// Reads the room's rules when the match scene loads, resets every member's
// counters (and again at each new round) and places players in teams
// automatically.
//
// Automatic teams are chosen by the master: each member asks it
// ("RpcRequestTeam") and it answers with the team that has fewer members
// ("RpcAssignTeam"), counting the answers it has given that have not yet
// come back as "Team". One member decides, so members that choose at the
// same moment, however slow their links, never pile into one team.

#include "core/enums.h"
#include "core/updatable_behaviour.h"

#include <utility>
#include <vector>

namespace Kelt {

class qn_RoomSettings : public qn_UpdatableBehaviour, public NetworkListener {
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
  // Free-for-all: All at once; team modes ask the master for the team.
  // called on: the local member, 3 s after the map loaded
  void SelectTeamAutomatically();
  // Tells the HUD and calls SelectTeamAutomatically after kAutoTeamDelay.
  // called on: the local member, when the map loads and, in a room of
  // automatic teams, when a new round has cleared the teams
  void ScheduleAutomaticTeam();
  // The team with fewer members for one more member (equal counts: Team1),
  // counting the choices handed out that have not yet arrived as "Team".
  // called on: the master
  Team ChooseTeamFor(int actorNumber);
  void LoadPrefs();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

  // NetworkListener.
  void OnPlayerPropertiesUpdate(const NetPlayer& target, const NetTable& changed) override;
  void OnPlayerLeftRoom(const NetPlayer& player) override;
  // A member still waiting for its team asks the new master.
  void OnMasterClientSwitched(const NetPlayer& newMaster) override;

 private:
  void AskForTeam();
  void JoinAutomaticTeam(Team team);
  // "RpcRequestTeam" (no arguments): from any member, on the master.
  void RpcRequestTeam(NetArgs args, const NetMessageInfo& info);
  // "RpcAssignTeam" (Team as its integer, Team1 or Team2): from the master, to the member that asked.
  void RpcAssignTeam(NetArgs args, const NetMessageInfo& info);

  std::vector<std::pair<int, Team>> handedOut_;  // master: actor -> team, until its "Team" arrives
  bool awaitingTeam_ = false;
  bool listening_ = false;
};

}  // namespace Kelt

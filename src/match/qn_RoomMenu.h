#pragma once
// The logic behind the in-match menu: joining a team, suicide, leaving the
// room, the pause and spectator switches. Its drawing belongs to the HUD.

#include "core/enums.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/input.h"

#include <functional>

namespace Kelt {

class qn_RoomMenu : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_RoomMenu)

  KeyCode ScoreboardKey = KeyCode::N;
  KeyCode PauseMenuKey = KeyCode::Escape;
  float DelayLeave = 1.5f;  // seconds
  float SaveWaitLimit = 10.f;  // seconds the final fade waits for account saves
  KELT_FIELDS(qn_RoomMenu, DelayLeave, SaveWaitLimit)

  bool isPlaying = false;
  bool showMenu = true;
  bool isFinish = false;
  bool SpectatorMode = false;
  bool WaitForSpectator = false;
  bool isApplicationQuitting = false;
  // Team changes made while already joined (the first choice does not count).
  int ChangeTeamTimes = 0;
  std::function<void(Team)> onWaitUntilRoundFinish;

  static PlayerClass& CurrentPlayerClass();  // per device
  static qn_RoomMenu* Instance();

  void JoinTeam(int id);
  void OnAutoTeam();
  void Suicide();
  void LeftOfRoom();
  void OnSpectator(bool active);
  void ChangeClass();
  bool isPaused() const;
  bool isMenuOpen() const { return isPaused(); }
  // The HUD's change-team button rule.
  bool CanOfferChangeTeam() const;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;

 private:
  void OnLocalSpawn();
  void OnLocalDeath();
  void OnLeftRoom();
  Routine FinalFade();
  bool leftRoomHandled_ = false;
};

}  // namespace Kelt

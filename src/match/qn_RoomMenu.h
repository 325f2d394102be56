#pragma once
// The logic behind the in-match menu: joining a team, suicide, leaving the
// room, the pause and spectator switches, the look and weapon options the
// in-match settings panel hands over, and the cursor lock state as tracked
// each frame. Its drawing belongs to the HUD.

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

  // Look and weapon options, from the in-match settings panel.
  float Sensitivity = 5.f;
  float SensitivityAim = 2.f;
  bool InvertVertical = false;
  bool InvertHorizontal = false;
  // The cursor lock as tracked at the last frame (what readers go by).
  bool isCursorLocked = false;

  static PlayerClass& CurrentPlayerClass();  // per device
  static qn_RoomMenu* Instance();
  // The room menu's report of the cursor lock; without a room menu (no
  // match scene), the platform's own lock state.
  static bool CursorLockReported();

  void SetSensitivity(float v) { Sensitivity = v; }
  void SetSensitivityAim(float v) { SensitivityAim = v; }
  void SetWeaponFov(int degrees) { weaponFov_ = degrees; }
  // Degrees; the stored option is read on first use.
  int WeaponFov();
  void SetInvertVertical(bool v);
  void SetInvertHorizontal(bool v);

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
  void WireSettingsPanel();
  bool leftRoomHandled_ = false;
  int weaponFov_ = -1;  // -1: not read yet
};

}  // namespace Kelt

#pragma once
// The local player's movement: walking, running, crouching (hold or
// toggle), sliding, jumping, jump pads, ladders, gravity, falls and fall
// damage, footsteps, the landing dip and the running field-of-view kick.
// Runs on the owner's machine only (remote copies are moved by the network
// sync). Input comes from qn_GameInput on desktop, the touch controls on
// mobile; the view turns with the MouseLook it holds.
//
// Called on: the owner, every frame (view, input, landing, stance) and
// every physics step (the move).

#include "core/enums.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/scene.h"
#include "player/MouseLook.h"
#include "player/player_seams.h"
#include "player/qn_FootStepsLibrary.h"

#include <string>

namespace Kelt {

class CharacterController;
class AudioSource;
class TouchJoystick;
class qn_GunManager;
class qn_PlayerHealthManager;
class qn_Ladder;

class qn_FirstPersonController : public qn_UpdatableBehaviour, public IPlayerMotion {
 public:
  KELT_UPDATE_HOOKS(qn_FirstPersonController)

  float WalkSpeed = 4.5f;            // m/s
  float runSpeed = 8.f;              // m/s
  float crouchSpeed = 2.f;           // m/s
  float slideSpeed = 10.f;           // initial slide speed, m/s
  float climbSpeed = 1.f;            // m/s on a ladder
  float jumpSpeed = 7.f;             // upward speed of a jump, m/s
  float slideTime = 0.75f;           // seconds
  float slideFriction = 10.f;        // slide speed lost per second
  float JumpMinRate = 0.82f;         // seconds between jumps
  float AirControlMultiplier = 0.8f;
  float m_StickToGroundForce = 10.f;  // downward speed while grounded, m/s
  float m_GravityMultiplier = 2.f;
  bool RunFovEffect = true;
  bool KeepToCrouch = true;          // hold to crouch (false: toggle)
  bool FallDamage = true;
  float SafeFallDistance = 3.f;      // metres that never hurt
  float DeathFallDistance = 15.f;    // metres that deal 100 [> 0]
  float headBobMagnitude = 0.9f;     // scales the weapon bob's camera roll
  float FootStepVolume = 0.25f;
  qn_FootStepsLibrary FootStepLibrary;
  std::string jumpSound, landSound, slideSound;
  std::string StandIcon, CrouchIcon;
  SceneRef<Transform> headRoot;      // camera pivot (pitch)
  SceneRef<Transform> CameraRoot;    // lowered while crouching
  MouseLook mouseLook;
  // The capsule by stance, relative to the character's origin.
  float StandHeight = 2.f;
  Vector3 StandCenter{0.f};
  float CrouchHeight = 1.4f;
  Vector3 CrouchCenter{0.f, -0.3f, 0.f};
  float CrouchCameraHeight = 0.2f;   // CameraRoot's local height while crouched
  Vector3 feetPositionOffset{0.f, 0.8f, 0.f};  // position - this = where the slide clearance line starts
  float LandingDipAmount = 0.1f;     // metres the camera dips on landing
  float LandingDipDuration = 0.2f;   // seconds
  float m_StepInterval = 5.f;        // footstep spacing of the remote copies (walking)
  float m_RunStepInterval = 7.f;     // and running
  KELT_FIELDS(qn_FirstPersonController, WalkSpeed, runSpeed, crouchSpeed, slideSpeed, climbSpeed, jumpSpeed, slideTime,
              slideFriction, JumpMinRate, AirControlMultiplier, m_StickToGroundForce, m_GravityMultiplier,
              RunFovEffect, KeepToCrouch, FallDamage, SafeFallDistance, DeathFallDistance, headBobMagnitude,
              FootStepVolume, FootStepLibrary, jumpSound, landSound, slideSound, StandIcon, CrouchIcon, headRoot,
              CameraRoot, mouseLook, StandHeight, StandCenter, CrouchHeight, CrouchCenter, CrouchCameraHeight,
              feetPositionOffset, LandingDipAmount, LandingDipDuration, m_StepInterval, m_RunStepInterval)

  // Run-time state.
  PlayerState m_State = PlayerState::Idle;
  Vector2 m_Input{0.f};
  Vector3 m_MoveDir{0.f};
  Vector3 desiredMove{0.f};
  Vector3 Velocity{0.f};
  float VelocityMagnitude = 0.f;
  bool m_Jump = false;
  bool m_Jumping = false;
  bool m_PreviouslyGrounded = true;
  bool Crounching = false;  // the crouch flag
  bool lastCrouchState = false;
  bool isControlable = false;  // true once the match clock runs
  bool Finish = false;         // the round has ended
  bool isClimbing = false;
  Ref<qn_Ladder> m_Ladder;
  bool MoveToStarted = false;  // a ladder glide runs
  bool isFalling = false;
  int JumpDirection = 0;       // -1 falling, 0 undecided, 1 rising
  float PostGroundVerticalPos = 0.f;
  float HigherPointOnJump = 0.f;
  double fallingTime = 0.0;
  bool hasTouchGround = false;
  bool haslanding = false;     // false until the first landing after spawn
  bool JumpInmune = false;
  bool hasPlatformJump = false;
  float PlatformJumpForce = 0.f;
  double lastJumpTime = 0.0;
  float slideForce = 0.f;
  double lastSlideTime = -1000.0;
  int WeaponWeight = 1;
  float capsuleRadious = 0.05f;

  // IPlayerMotion and the properties others read.
  PlayerState State() const override { return m_State; }
  bool isCrouching() const override { return Crounching; }
  float RunFov() const override { return runFov_; }
  bool isGrounded() const;
  // The effective move speed: 0 before the match starts, the slide's own
  // while sliding, else the stance speed less the weapon's weight in [2, 12].
  float speed() const;

  // Jump pads; the mobile buttons.
  void PlatformJump(float force);
  void OnJump();
  void OnCrouchClicked();
  // Called twice per cycle of the weapon bob.
  void PlayFootStepAudio();
  // Local events.
  void OnChangeWeapon(int gunID);
  void OnMatchStart() { isControlable = true; }
  void OnRoundEnd() { Finish = true; }

  // Puts the character at feet position `position` facing `yaw` degrees, at
  // rest: the view and the fall measurement start again from there.
  void Teleport(const Vector3& position, float yaw);
  // The last fall damage handed to the health manager (0 for a harmless landing).
  int lastFallDamage() const { return lastFallDamage_; }
  // The slide cooldown has passed and nothing is within a metre in front of the feet.
  bool CanSlide() const;

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;
  void OnFixedUpdate() override;
  void OnTriggerEnter(Collider& other) override;

 private:
  void MovementInput();
  void ReadInput();
  void StanceStep(float dt);
  void OnCrouchChanged();
  void Landed();
  void EvaluateFall();
  void TrackArc();
  void DoSlide();
  Routine SlideRoutine();
  void LadderStep();
  void LadderGlideStep();
  void FaceLadder(float dt);
  void EnterLadder(qn_Ladder& ladder, Transform& trigger, bool top);
  void ShowStance();
  void RestartFallFrom(float height);
  AudioSource* Source();
  AudioSource* FootSource();

  Ref<CharacterController> controller_;
  Ref<qn_GunManager> guns_;
  Ref<qn_PlayerHealthManager> health_;
  Ref<TouchJoystick> joystick_;
  Ref<AudioSource> source_, footSource_;
  Vector3 cameraRest_{0.f};
  Vector3 headRest_{0.f};
  float speed_ = 0.f;  // the stance speed before the weapon's weight
  float runFov_ = 0.f;
  float glideT_ = 0.f;
  bool glideImpact_ = false;
  double dipStart_ = -1.0;
  bool risingDone_ = false;  // this jump's peak is stored
  float groundHeight_ = 0.f;  // feet height at the last grounded frame
  int lastFallDamage_ = 0;
  bool listening_ = false;
};

}  // namespace Kelt

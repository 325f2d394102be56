/*
 * Moves the player's character in two alternating steps. OnUpdate turns the view, reads jump and
 * crouch, detects take-off and landing and fits the capsule to the stance; OnFixedUpdate reads the
 * walking input, builds the velocity m_MoveDir and moves the CharacterController with it. A jump
 * requested in a frame waits in m_Jump until a physics step uses it. Sliding, climbing and the
 * glide at a ladder replace parts of the normal walk through m_State, isClimbing and
 * MoveToStarted. Once Finish is set, only the view still turns.
 */
#include "player/qn_FirstPersonController.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "hud/qn_CrosshairHud.h"
#include "hud/qn_PlayerStateHud.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_RoomMenu.h"
#include "platform/engine/presentation.h"
#include "platform/engine/time.h"
#include "platform/engine/touch.h"
#include "platform/physics/character_controller.h"
#include "platform/physics/physics.h"
#include "player/qn_GameInput.h"
#include "player/qn_Ladder.h"
#include "player/qn_PlayerHealthManager.h"
#include "weapons/qn_GunManager.h"

#include <algorithm>
#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_FirstPersonController);

namespace {
constexpr float kGlideSeconds = 1.5f;    // a full glide's time scale
constexpr float kGlideImpactAt = 0.6f;   // share of the glide that raises the impact of a glide down
constexpr float kGlideEndsAt = 0.7f;
constexpr float kFallEvaluatedAfter = 0.4f;  // seconds in the air before a landing can hurt
constexpr float kLadderJumpForward = 30.f;
constexpr float kSurfaceProbe = 5.f;     // metres below the feet for the footstep surface

// What the ground probes and the slide clearance may hit: level geometry
// and props, not the character itself, hit boxes or zones.
LayerMask GroundMask() {
  return Physics::DefaultRaycastLayers &
         ~((1 << Layers::Player) | (1 << Layers::BodyPart) | (1 << Layers::Trigger) | (1 << Layers::Pickup));
}
bool Mobile() { return Application::isMobilePlatform(); }
}  // namespace

// --- set-up ---------------------------------------------------------------------

void qn_FirstPersonController::Awake() {
  qn_UpdatableBehaviour::Awake();
  controller_ = GetComponent<CharacterController>();
  guns_ = GetComponentInChildren<qn_GunManager>(true);
  health_ = GetComponent<qn_PlayerHealthManager>();
  joystick_ = FindObjectOfType<TouchJoystick>(true);
  // The ground probe uses a thin sphere, a tenth of the capsule: a radius of 0.5 gives 0.05.
  if (CharacterController* c = controller_.get()) capsuleRadious = c->radius * 0.1f;
  // The rest positions are read before the stance or the landing dip moves anything, since both
  // are computed from them.
  if (Transform* root = CameraRoot.get()) cameraRest_ = root->localPosition();
  if (Transform* head = headRoot.get()) headRest_ = head->localPosition();
  Source();
  FootSource();
  if (Transform* head = headRoot.get()) mouseLook.Init(transform(), *head, guns_.get());
  lastJumpTime = Time::time();
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  // Until this is true speed() gives 0, the input is zeroed and jump requests are dropped. A
  // character created while the match is already running can move at once.
  isControlable = timer && timer->TimeState == RoomTimeState::Started;
}

void qn_FirstPersonController::Start() { ShowStance(); }

void qn_FirstPersonController::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // The flag pairs each Add with one Remove, so repeated enabling or disabling cannot register a
  // handler twice.
  if (listening_) return;
  listening_ = true;
  qn_EventHandler::OnRoundEnd().Add<&qn_FirstPersonController::OnRoundEnd>(this);
  qn_EventHandler::OnChangeWeapon().Add<&qn_FirstPersonController::OnChangeWeapon>(this);
  qn_EventHandler::onMatchStart().Add<&qn_FirstPersonController::OnMatchStart>(this);
}

void qn_FirstPersonController::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (!listening_) return;
  listening_ = false;
  qn_EventHandler::OnRoundEnd().Remove<&qn_FirstPersonController::OnRoundEnd>(this);
  qn_EventHandler::OnChangeWeapon().Remove<&qn_FirstPersonController::OnChangeWeapon>(this);
  qn_EventHandler::onMatchStart().Remove<&qn_FirstPersonController::OnMatchStart>(this);
}

AudioSource* qn_FirstPersonController::Source() {
  if (!source_) source_ = &AudioSource::On(gameObject());
  return source_.get();
}

AudioSource* qn_FirstPersonController::FootSource() {
  if (!footSource_) {
    // The footsteps get a source of their own, so a step never cuts a jump or landing sound.
    footSource_ = &gameObject().AddComponent<AudioSource>();
    footSource_->playOnAwake = false;
    footSource_->volume = FootStepVolume;
  }
  return footSource_.get();
}

// --- what others read ---------------------------------------------------------------

bool qn_FirstPersonController::isGrounded() const {
  CharacterController* c = controller_.get();
  return c && c->isGrounded();
}

float qn_FirstPersonController::speed() const {
  if (!isControlable) return 0.f;
  // The force shrinks every frame of a slide and can drop below zero, which would drive the player
  // backwards. Weapon weight plays no part here.
  if (m_State == PlayerState::Sliding) return std::max(0.f, slideForce);
  // Weight is taken off the base speed: 5 with a weight of 1 gives 4. Heavy weapons cannot push it
  // below 2, and nothing exceeds 12.
  return Mathf::Clamp(speed_ - static_cast<float>(WeaponWeight), 2.f, 12.f);
}

void qn_FirstPersonController::OnChangeWeapon(int gunID) {
  // An unknown weapon ID keeps the previous weight.
  if (const qn_GunInfo* info = qn_GameData::Instance().GetWeapon(gunID)) WeaponWeight = info->Weight;
}

void qn_FirstPersonController::Teleport(const Vector3& position, float yaw) {
  transform().SetPositionAndRotation(position, Quat::Euler(0.f, yaw, 0.f));
  // Mouse look keeps a character rotation of its own and has to be given the new heading, or it
  // could turn the body back.
  mouseLook.SetCharacterRotation(transform().localRotation());
  m_MoveDir = Vec3::zero;
  isFalling = false;
  // Otherwise the height difference between the two places would count as a fall.
  RestartFallFrom(position.y);
  // Forget the old ground: the next step starts from the new place.
  if (CharacterController* c = controller_.get()) c->Move(Vec3::zero);
}

void qn_FirstPersonController::PlatformJump(float force) {
  // The launch itself happens in the next grounded physics step. JumpInmune then spares the player
  // the fall damage of the landing that follows.
  hasPlatformJump = true;
  PlatformJumpForce = force;
  JumpInmune = true;
}

void qn_FirstPersonController::OnJump() {
  // This is only a request; OnFixedUpdate carries it out when the character stands on the ground.
  if (!Crounching && isControlable) m_Jump = true;
}

void qn_FirstPersonController::OnCrouchClicked() {
  if (m_Jumping || isClimbing) return;
  Crounching = !Crounching;
  OnCrouchChanged();
}

// --- the frame ----------------------------------------------------------------------

void qn_FirstPersonController::OnUpdate() {
  CharacterController* c = controller_.get();
  if (!c) return;
  const float dt = Time::deltaTime();
  Velocity = c->velocity();
  VelocityMagnitude = Vec3::Magnitude(Velocity);
  if (Transform* head = headRoot.get()) {
    // Placed before the Finish test, so the player can still look around when movement has ended.
    mouseLook.LookRotation(transform(), *head, m_Ladder.get());
    if (isClimbing) FaceLadder(dt);
  }
  if (Finish) return;
  MovementInput();

  const bool grounded = c->isGrounded();
  if (!m_PreviouslyGrounded && grounded) {
    Landed();
  } else if (!grounded && !isFalling) {
    // Set once per time in the air, so the take-off height and time are not overwritten in later
    // frames.
    isFalling = true;
    // Where the feet last stood: the physics steps of this frame may already
    // have carried them a little down.
    PostGroundVerticalPos = groundHeight_;
    // This jump's own peak: a landing before the top is measured from it, never from an older jump.
    HigherPointOnJump = PostGroundVerticalPos;
    JumpDirection = 0;
    fallingTime = Time::time();
  }
  // A ladder holds the player like the ground: a fall is measured from where it lets go.
  if (isClimbing || MoveToStarted) RestartFallFrom(transform().position().y);
  else if (isFalling) TrackArc();
  // Updated after the take-off check above, so that check still sees the height of the last
  // grounded frame.
  if (grounded) groundHeight_ = transform().position().y;
  // Walking off an edge leaves the downward stick force in m_MoveDir, and the fall would start
  // with that push. A jump keeps its upward speed because m_Jumping is set.
  if (!grounded && !m_Jumping && m_PreviouslyGrounded) m_MoveDir.y = 0.f;
  StanceStep(dt);
  // Stored last: the landing and edge tests above compare this frame with the one before.
  m_PreviouslyGrounded = grounded;
}

void qn_FirstPersonController::RestartFallFrom(float height) {
  groundHeight_ = height;
  PostGroundVerticalPos = height;
  HigherPointOnJump = height;
  JumpDirection = 0;
  risingDone_ = false;
  // The time in the air starts again too, so a landing within 0.4 seconds of this moment is not
  // evaluated.
  fallingTime = Time::time();
}

void qn_FirstPersonController::TrackArc() {
  const float y = transform().position().y;
  // 0 means undecided: the first height that differs from the take-off sets 1 for a rise or -1 for
  // a plain fall, and only a rise is followed further.
  if (JumpDirection == 0) {
    if (y == PostGroundVerticalPos) return;
    JumpDirection = y > PostGroundVerticalPos ? 1 : -1;
  }
  if (JumpDirection != 1 || risingDone_) return;
  // The peak moves up with the player. Taking off at 2.0 and passing 2.5, 3.1 and 2.9 stores 3.1,
  // and the later heights of this arc are ignored.
  if (y >= PostGroundVerticalPos) {
    PostGroundVerticalPos = y;
    HigherPointOnJump = y;
  } else {
    risingDone_ = true;  // the first lower height: the peak is stored
  }
}

void qn_FirstPersonController::Landed() {
  dipStart_ = Time::time();
  isFalling = false;
  lastFallDamage_ = 0;
  // hasTouchGround comes from a grounded physics step and haslanding from an earlier pass through
  // here. While either is false, the landing just plays its sound at full volume.
  if (FallDamage && hasTouchGround && haslanding) {
    EvaluateFall();
  } else if (AudioSource* s = Source(); s && !landSound.empty()) {
    s->PlayOneShot(landSound, 1.f);
  }
  // Reset only after EvaluateFall, which uses the direction to choose the height it measures from.
  JumpDirection = 0;
  risingDone_ = false;
  haslanding = true;
  m_MoveDir.y = 0.f;
  m_Jumping = false;
  // A crouch survives the landing; other states drop to Idle, and the next ReadInput picks walking
  // or running again.
  if (m_State != PlayerState::Crouching) m_State = PlayerState::Idle;
  qn_EventHandler::OnSmallImpactEvent();
}

void qn_FirstPersonController::EvaluateFall() {
  if (JumpInmune) {
    // Landing on a pad again: its next launch is immune too.
    if (!hasPlatformJump) JumpInmune = false;
    return;
  }
  // Short hops end here, before both the damage and the landing sound.
  if (Time::time() - fallingTime <= kFallEvaluatedAfter) return;
  const float y = transform().position().y;
  // After a rise the fall counts from this jump's peak (while still rising,
  // the highest point so far); a plain fall from the take-off height.
  const float distance = JumpDirection == 1 ? HigherPointOnJump - y : std::fabs(PostGroundVerticalPos - y);
  // Kept above zero because it divides below.
  const float death = std::max(DeathFallDistance, 1e-3f);
  if (distance > SafeFallDistance) {
    // Damage is the fall as a percentage of DeathFallDistance, rounded down: with 20 metres set
    // there, a fall of 10 gives 50 and one of 20 gives 100.
    lastFallDamage_ = Mathf::FloorToInt(distance / death * 100.f);
    if (qn_PlayerHealthManager* h = health_.get()) h->GetFallDamage(lastFallDamage_);
  }
  // The volume follows the same ratio, so half the deadly distance plays at 0.5, within 0.05 and
  // 1.
  if (AudioSource* s = Source(); s && !landSound.empty())
    s->PlayOneShot(landSound, Mathf::Clamp(distance / death, 0.05f, 1.f));
}

void qn_FirstPersonController::StanceStep(float dt) {
  CharacterController* c = controller_.get();
  Transform* root = CameraRoot.get();
  const bool crouched = Crounching || m_State == PlayerState::Sliding;
  // Height and centre change as a pair, since a new height around the old centre would shift the
  // capsule's lower end.
  c->SetHeight(crouched ? CrouchHeight : StandHeight);
  c->SetCenter(crouched ? CrouchCenter : StandCenter);
  if (root) {
    Vector3 target = cameraRest_;
    if (crouched) target.y = CrouchCameraHeight;
    // Blends from the current position each frame, so the camera starts fast and eases into the
    // stance.
    root->SetLocalPosition(Vec3::Lerp(root->localPosition(), target, dt * 8.f));
  }
  if (Transform* head = headRoot.get(); head && LandingDipDuration > 0.f) {
    // The landing dip: down to the authored amount and back over its duration.
    const double t = dipStart_ < 0.0 ? 1.0 : (Time::time() - dipStart_) / LandingDipDuration;
    const float dip = t >= 1.0 ? 0.f : LandingDipAmount * std::sin(static_cast<float>(t) * Mathf::PI);
    head->SetLocalPosition(headRest_ - Vector3(0.f, dip, 0.f));
  }
}

// --- input ---------------------------------------------------------------------------

void qn_FirstPersonController::MovementInput() {
  if (m_State == PlayerState::Sliding) {
    slideForce -= Time::deltaTime() * slideFriction;
    speed_ = slideForce;
    // A key press breaks off the slide with a jump. It bypasses the crouch and JumpMinRate checks
    // that an ordinary jump has to pass below.
    if (Mobile() ? false : qn_GameInput::Jump(GameInputType::Down)) {
      m_Jump = true;
      m_State = PlayerState::Jumping;
    }
    return;
  }
  if (Mobile()) return;  // the touch buttons call OnJump and OnCrouchClicked
  // A pending request is not read again: several frames can pass before a physics step, and the
  // later ones would overwrite the key press with false.
  if (!m_Jump && !Crounching && isControlable && Time::time() - lastJumpTime > JumpMinRate)
    m_Jump = qn_GameInput::Jump(GameInputType::Down);
  if (m_Jumping || isClimbing) return;
  if (KeepToCrouch) {
    const bool held = qn_GameInput::Crouch(GameInputType::Hold);
    // Acts on a change of the key and not on Crounching itself, which a finished slide clears. A
    // key still held after a slide therefore does not crouch the player again.
    if (held != lastCrouchState) {
      lastCrouchState = held;
      Crounching = held;
      OnCrouchChanged();
    }
  } else if (qn_GameInput::Crouch(GameInputType::Down)) {
    Crounching = !Crounching;
    OnCrouchChanged();
  }
}

void qn_FirstPersonController::OnCrouchChanged() {
  if (Crounching) {
    m_State = PlayerState::Crouching;
    // Crouching is set first because DoSlide replaces it; a slide needs more than walking speed
    // and free space ahead.
    if (VelocityMagnitude > WalkSpeed && CanSlide()) DoSlide();
  } else {
    m_State = PlayerState::Idle;
  }
  ShowStance();
  if (qn_CrosshairHud* c = qn_CrosshairHud::Instance()) c->SetCrouch(Crounching);
}

void qn_FirstPersonController::ShowStance() {
  if (qn_PlayerStateHud* hud = qn_PlayerStateHud::Instance()) hud->SetStanceIcon(Crounching ? CrouchIcon : StandIcon);
}

void qn_FirstPersonController::ReadInput() {
  if (!isControlable) {
    speed_ = 0.f;
    m_Input = Vector2(0.f);
    return;
  }
  const bool mobile = Mobile();
  if (mobile) {
    TouchJoystick* stick = joystick_.get();
    // The stretched vertical axis can exceed 1, which is the sign for running below: a stick at
    // 0.7 gives 0.875 and walks, one at 0.9 gives 1.125 and runs.
    m_Input = stick ? Vector2(stick->Horizontal(), stick->Vertical() * 1.25f) : Vector2(0.f);
  } else {
    m_Input = {qn_GameInput::Horizontal(), qn_GameInput::Vertical()};
  }
  const bool sliding = m_State == PlayerState::Sliding;
  // A slide goes straight ahead whatever the player presses.
  if (sliding) m_Input = {0.f, 1.f};
  // Climbing and sliding are ended by their own code, so the input must not replace those states.
  if (m_State != PlayerState::Climbing && !sliding) {
    const bool moving = m_Input.x != 0.f || m_Input.y != 0.f;
    if (!moving) {
      if (isGrounded() && m_State != PlayerState::Crouching && m_State != PlayerState::Jumping)
        m_State = PlayerState::Idle;
    } else if (!mobile) {
      // Running needs forward input and no crouch; sideways or backward movement ends in Idle
      // unless a jump is under way.
      if (qn_GameInput::Run(GameInputType::Hold) && !Crounching && m_Input.y > 0.f) m_State = PlayerState::Running;
      else if (Crounching) m_State = PlayerState::Crouching;
      else if (m_Input.y > 0.f) m_State = PlayerState::Walking;
      else if (m_State != PlayerState::Jumping) m_State = PlayerState::Idle;
    } else {
      if (m_Input.y > 1.f) {
        if (!Crounching) m_State = PlayerState::Running;
      } else if (m_Input.y == 0.f) {
        if (m_State != PlayerState::Crouching && m_State != PlayerState::Jumping) m_State = PlayerState::Idle;
      } else if (!Crounching) {
        m_State = PlayerState::Walking;
      }
    }
  }
  // During a slide speed_ follows slideForce and must not be overwritten here.
  if (!sliding) {
    if (Crounching) speed_ = m_State == PlayerState::Crouching ? crouchSpeed : runSpeed;
    else speed_ = m_State == PlayerState::Running ? runSpeed : WalkSpeed;
  }
  // Diagonal input (1, 1) becomes about (0.71, 0.71), or it would be some 41% faster. This comes
  // after the state choice, which still needs vertical values above 1.
  if (glm::length2(m_Input) > 1.f) m_Input = glm::normalize(m_Input);
  // The added view angle eases towards 8 degrees while running and back to 0 otherwise.
  if (RunFovEffect)
    runFov_ = Mathf::Lerp(runFov_, m_State == PlayerState::Running ? 8.f : 0.f, Time::deltaTime() * 6.f);
}

// --- the physics step ---------------------------------------------------------------------

void qn_FirstPersonController::OnFixedUpdate() {
  CharacterController* c = controller_.get();
  if (Finish || !c || !c->isActiveAndEnabled()) return;
  // The glide sets the position directly, so the controller's own movement is left out for these
  // steps.
  if (MoveToStarted) {
    LadderGlideStep();
    return;
  }
  // With the input closed the player stops, but a slide under way keeps its last input and runs
  // on.
  if (qn_GameInput::isOpen()) ReadInput();
  else if (m_State != PlayerState::Sliding) m_Input = Vector2(0.f);
  const float dt = Time::fixedDeltaTime();
  if (isClimbing && m_Ladder) {
    LadderStep();
    // LadderStep may just have switched to a glide, which takes over from the next physics step.
    if (MoveToStarted) return;
  } else {
    const float v = speed();
    desiredMove = transform().forward() * m_Input.y + transform().right() * m_Input.x;
    const float half = c->height * 0.5f;
    RaycastHit hit;
    // The sphere is cast from the capsule's centre down by half its height. On a hit the movement
    // is tilted along the slope and given its old length back, so the projection does not shorten
    // it.
    if (Physics::SphereCast(transform().position() + c->center, capsuleRadious, Vec3::down, hit, half, GroundMask(),
                            QueryTriggerInteraction::Ignore))
      desiredMove = Vec3::Normalized(Vec3::ProjectOnPlane(desiredMove, hit.normal)) * Vec3::Magnitude(desiredMove);
    if (c->isGrounded()) {
      m_MoveDir.x = desiredMove.x * v;
      m_MoveDir.z = desiredMove.z * v;
      // A constant push down keeps the controller in contact with the ground on slopes and small
      // steps.
      m_MoveDir.y = -m_StickToGroundForce;
      hasTouchGround = true;
      // Before the match starts a jump request is dropped, not stored for later.
      if (!isControlable) m_Jump = false;
      if (m_Jump || hasPlatformJump) {
        // A pad's launch wins over an ordinary jump requested in the same step, and both requests
        // are cleared together.
        m_MoveDir.y = hasPlatformJump ? PlatformJumpForce : jumpSpeed;
        if (AudioSource* s = Source(); s && !jumpSound.empty()) s->PlayOneShot(jumpSound);
        // Also blocks crouching and keeps OnUpdate from clearing the upward speed; Landed takes it
        // back.
        m_Jumping = true;
        m_Jump = false;
        hasPlatformJump = false;
        m_State = PlayerState::Jumping;
        lastJumpTime = Time::time();
      }
    } else {
      // The vertical speed builds up from step to step, while the horizontal part is computed
      // afresh from the input and scaled for air control.
      m_MoveDir += Physics::gravity() * m_GravityMultiplier * dt;
      m_MoveDir.x = AirControlMultiplier * desiredMove.x * v;
      m_MoveDir.z = AirControlMultiplier * desiredMove.z * v;
    }
  }
  // m_MoveDir is a velocity in metres per second, so the step's time turns it into a distance.
  c->Move(m_MoveDir * dt);
}

// --- slide ----------------------------------------------------------------------------------

bool qn_FirstPersonController::CanSlide() const {
  // The pause is counted from the end of the last slide: with a slideTime of 1 second the next
  // slide is possible 1.2 seconds later.
  if (Time::time() - lastSlideTime < slideTime * 1.2f) return false;
  CharacterController* c = controller_.get();
  const float radius = c ? c->radius : 0.f;
  const Vector3 forward = transform().forward();
  // The line starts at the capsule's front edge at foot level and runs one metre ahead; level
  // geometry within it refuses the slide.
  const Vector3 feet = transform().position() - feetPositionOffset + forward * radius;
  return !Physics::Linecast(feet, feet + forward, GroundMask(), QueryTriggerInteraction::Ignore);
}

void qn_FirstPersonController::DoSlide() {
  m_State = PlayerState::Sliding;
  // The slide starts at full force, which MovementInput wears down by slideFriction each second.
  slideForce = slideSpeed;
  if (qn_GunManager* g = guns_.get())
    if (Animator* head = g->HeadAnimator.get()) head->Play("slide-start", 0);
  if (AudioSource* s = Source(); s && !slideSound.empty()) s->PlayOneShot(slideSound, 0.7f);
  // From here the view turns without the body, so the slide keeps its direction; the end of
  // SlideRoutine gives the view's heading back to the body.
  mouseLook.UseOnlyCameraRotation();
  StartCoroutine("Slide", SlideRoutine());
}

Routine qn_FirstPersonController::SlideRoutine() {
  co_await WaitForSeconds{slideTime};
  // A jump made out of the slide keeps its own state, since this routine still runs to its end.
  if (Crounching) m_State = PlayerState::Crouching;
  else if (m_State != PlayerState::Jumping) m_State = PlayerState::Idle;
  Crounching = false;
  lastSlideTime = Time::time();
  if (Transform* head = headRoot.get()) mouseLook.PortBodyOrientationToCamera(transform(), *head);
}

// --- ladders ---------------------------------------------------------------------------------

void qn_FirstPersonController::OnTriggerEnter(Collider& other) {
  bool top = false;
  qn_Ladder* ladder = qn_Ladder::OfTrigger(other, &top);
  // Other triggers give no ladder, and a ladder that refuses use is passed by.
  if (!ladder || !ladder->CanUse()) return;
  EnterLadder(*ladder, other.transform(), top);
}

void qn_FirstPersonController::EnterLadder(qn_Ladder& ladder, Transform& trigger, bool top) {
  m_Ladder = &ladder;
  ladder.SetInsertionPoint(&trigger);
  if (!isClimbing) {
    if (top) ladder.ToMiddle();
    else ladder.ToBottom();
  } else if (top) {
    ladder.SetToTop();
  }
  // Contact with a ladder trigger toggles climbing: the first one mounts, and one met while
  // climbing lets go. The target points above are chosen from the old value, so the switch comes
  // after them.
  isClimbing = !isClimbing;
  m_State = isClimbing ? PlayerState::Climbing : PlayerState::Idle;
  // A target point set by the ladder starts a glide, with its progress and its impact flag reset.
  if (ladder.HasPending()) {
    MoveToStarted = true;
    glideT_ = 0.f;
    glideImpact_ = false;
  }
  m_MoveDir = Vec3::zero;
  if (qn_PlayerStateHud* hud = qn_PlayerStateHud::Instance()) hud->ShowLadderIndicator(isClimbing);
}

void qn_FirstPersonController::LadderGlideStep() {
  qn_Ladder* ladder = m_Ladder.get();
  Transform* point = ladder ? ladder->PendingPoint() : nullptr;
  if (!point) {
    MoveToStarted = false;
    // Cleared as well, or LadderStep would find the ladder still pending and start the glide
    // again.
    if (ladder) ladder->SetPending(false);
    return;
  }
  glideT_ += Time::fixedDeltaTime() / kGlideSeconds;
  const Vector3 target = point->position();
  const bool down = target.y < transform().position().y;
  // Each step blends from the position already reached and with a growing share, so the player is
  // practically at the target when the glide is cut off at 0.7, about 1.05 seconds in.
  transform().SetPosition(Vec3::Lerp(transform().position(), target, glideT_));
  // Raised once, about 0.9 seconds in, and just for a glide that goes down.
  if (glideT_ >= kGlideImpactAt && down && !glideImpact_) {
    glideImpact_ = true;
    qn_EventHandler::OnSmallImpactEvent();
  }
  if (glideT_ >= kGlideEndsAt) {
    MoveToStarted = false;
    ladder->SetPending(false);
    m_MoveDir = Vec3::zero;
  }
}

void qn_FirstPersonController::LadderStep() {
  qn_Ladder* ladder = m_Ladder.get();
  if (ladder->HasPending()) {
    MoveToStarted = true;
    return;
  }
  if (qn_GameInput::Jump(GameInputType::Down) && isControlable) {
    ladder->JumpOut();
    isClimbing = false;
    m_State = PlayerState::Jumping;
    // Marks the leap as a jump, so crouching stays blocked until the landing. The caller moves the
    // controller with the velocity set here in the same step.
    m_Jumping = true;
    m_MoveDir = Vec3::zero;
    m_MoveDir.y = jumpSpeed;
    m_MoveDir.z = kLadderJumpForward;
    lastJumpTime = Time::time();
    if (qn_PlayerStateHud* hud = qn_PlayerStateHud::Instance()) hud->ShowLadderIndicator(false);
    return;
  }
  // The ladder object's forward axis is the climbing direction; backward input moves the player
  // the other way along it.
  m_MoveDir = ladder->transform().rotation() * Vec3::forward * (climbSpeed * m_Input.y);
}

void qn_FirstPersonController::FaceLadder(float dt) {
  qn_Ladder* ladder = m_Ladder.get();
  Transform* at = ladder ? ladder->InsertionPoint() : nullptr;
  if (!at) return;
  Vector3 to = at->position() - transform().position();
  // Without the height difference the body turns about the vertical axis and stays upright.
  to.y = 0.f;
  // Directly above or below the point there is no direction left to face.
  if (Vec3::SqrMagnitude(to) < 1e-6f) return;
  const Quaternion want = Quat::LookRotation(to);
  const Quaternion now = Quat::Slerp(transform().rotation(), want, dt * 5.f);
  transform().SetRotation(now);
  // Keeps mouse look in step with the turn made here, as Teleport does.
  mouseLook.SetCharacterRotation(transform().localRotation());
}

// --- footsteps ------------------------------------------------------------------------------

void qn_FirstPersonController::PlayFootStepAudio() {
  if (m_State == PlayerState::Sliding) return;
  if (!isGrounded() && m_State != PlayerState::Climbing) return;
  // These clips are the fallback when the ray finds no surface.
  std::vector<std::string>* clips = &FootStepLibrary.m_FootstepSounds;
  if (m_State == PlayerState::Climbing) {
    clips = &FootStepLibrary.MetalStepSounds;
  } else {
    RaycastHit hit;
    // The ray starts at the capsule's centre, well above the feet, so it does not begin inside the
    // floor.
    const Vector3 from = transform().position() + (controller_ ? controller_->center : Vec3::zero);
    if (Physics::Raycast(from, Vec3::down, hit, kSurfaceProbe, GroundMask(),
                         QueryTriggerInteraction::Ignore))
      if (GameObject* go = hit.gameObject()) clips = &FootStepLibrary.ForSurface(go->tag());
  }
  const std::string* clip = qn_FootStepsLibrary::Pick(*clips);
  // No clip to pick means no sound for this step.
  if (AudioSource* s = FootSource(); s && clip) s->PlayOneShot(*clip);
}

}  // namespace Kelt

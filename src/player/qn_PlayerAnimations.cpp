/*
 * Each frame smooths the body's velocity and turning into blend values, writes them to the
 * animator with the movement and weapon states, and then advances the footstep cycle. BlendStep
 * has to run first, because both the animator parameters and FootStepStep read what it computes.
 * Weapon changes arrive through SetNetworkWeapon, which stores the gun that OnTPReload later uses
 * to pace the reload. Footsteps run only if Awake found them enabled in the game data.
 */
#include "player/qn_PlayerAnimations.h"

#include "core/game_data.h"
#include "platform/engine/random.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"
#include "player/qn_AnimatorReloadEvent.h"
#include "player/qn_FirstPersonController.h"
#include "player/qn_NetworkGun.h"
#include "weapons/qn_Gun.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PlayerAnimations);

namespace {
constexpr float kStepProbe = 10.f;  // metres down to the surface that picks the clips
}

void qn_PlayerAnimations::Awake() {
  qn_UpdatableBehaviour::Awake();
  if (!qn_GameData::Instance().CalculateNetworkFootSteps) return;
  useFootSteps = true;
  // Without a controller on the root, the step intervals keep their defaults of 5 and 7.
  if (auto* fpc = transform().root().gameObject().GetComponent<qn_FirstPersonController>()) {
    m_StepInterval = fpc->m_StepInterval;
    m_RunStepInterval = fpc->m_RunStepInterval;
  }
  // Its own source: the body's other sources play shots and hits.
  Transform* found = transform().Find("FootSteps");
  AudioSource& s = AudioSource::On(found ? found->gameObject() : GameObject::Create("FootSteps", &transform()));
  s.spatialBlend = 1.f;
  s.maxDistance = 15.f;
  stepSource_ = &s;
}

void qn_PlayerAnimations::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  if (listening_) return;
  // The reload event is shared by all bodies. The listening_ flag keeps this one registered once,
  // and OnDisable removes it so that a disabled body is no longer called.
  qn_AnimatorReloadEvent::OnTPReload().Add<&qn_PlayerAnimations::OnTPReload>(this);
  listening_ = true;
}

void qn_PlayerAnimations::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (!listening_) return;
  qn_AnimatorReloadEvent::OnTPReload().Remove<&qn_PlayerAnimations::OnTPReload>(this);
  listening_ = false;
}

void qn_PlayerAnimations::OnUpdate() {
  if (!m_Update) return;
  Animator* a = m_animator.get();
  if (!a) return;
  const float dt = Time::deltaTime();
  BlendStep(*a, dt);
  // Slide animations start only on the frame the state changes; playing them every frame would
  // keep restarting them.
  if (BodyState != lastBodyState) {
    if (lastBodyState == PlayerState::Sliding) a->CrossFadeInFixedTime("Move", 0.2f, 0);
    if (BodyState == PlayerState::Sliding) a->Play("Slide", 0);
    lastBodyState = BodyState;
  }
  a->SetInteger("BodyState", ToInt(BodyState));
  a->SetFloat("Vertical", vertical);
  a->SetFloat("Horizontal", horizontal);
  a->SetFloat("Speed", movementSpeed);
  a->SetFloat("Turn", TurnLerp);
  a->SetBool("isGround", grounded);
  a->SetInteger("UpperState", FPState == PlayerFPState::FireAiming ? 1 : ToInt(FPState));
  if (useFootSteps) FootStepStep(dt);
}

void qn_PlayerAnimations::BlendStep(Animator& a, float dt) {
  Transform& body = a.transform();
  localVelocity = body.InverseTransformDirection(velocity);
  localVelocity.y = 0.f;
  // Each frame closes part of the gap to the target: at 60 frames per second and a lerpValueSpeed
  // of 12 the factor is 0.2, a fifth of what is left.
  vertical = Mathf::Lerp(vertical, localVelocity.z, dt * lerpValueSpeed);
  horizontal = Mathf::Lerp(horizontal, localVelocity.x, dt * lerpValueSpeed);
  const float yaw = body.eulerAngles().y;
  // The flag flips every call, so the reference yaw is renewed every second frame. Yaws of 10, 13,
  // 16 and 19 degrees give turn speeds of 0, 3, 0 and 3, which TurnLerp then smooths.
  parent = !parent;
  if (parent) lastYRotation = yaw;
  turnSpeed = Mathf::DeltaAngle(lastYRotation, yaw);
  TurnLerp = Mathf::Lerp(TurnLerp, turnSpeed, lerpValueSpeed * dt);
  // This is the squared speed: moving at 5 units per second gives 25.
  movementSpeed = Vec3::SqrMagnitude(velocity);
}

void qn_PlayerAnimations::FootStepStep(float dt) {
  if (Vec3::SqrMagnitude(velocity) <= 1.f) return;
  const float k = BodyState == PlayerState::Walking ? 0.33f : 0.38f;
  // The cycle grows with the speed plus a share of the squared speed. Walking at 3 adds 3 + 0.33 *
  // 9 = 5.97 per second, so an interval of 5 gives a step about every 0.84 seconds.
  m_StepCycle += dt * (Vec3::Magnitude(velocity) + k * movementSpeed);
  if (m_StepCycle <= m_NextStep) return;
  m_NextStep = m_StepCycle + (BodyState == PlayerState::Running ? m_RunStepInterval : m_StepInterval);
  PlayFootStep();
}

void qn_PlayerAnimations::PlayFootStep() {
  if (BodyState == PlayerState::Sliding) return;
  if (!grounded && BodyState != PlayerState::Climbing) return;
  std::vector<std::string>* clips = &FootStepLibrary.m_FootstepSounds;
  if (BodyState == PlayerState::Climbing) {
    clips = &FootStepLibrary.MetalStepSounds;
  } else {
    RaycastHit hit;
    // The ray starts slightly above the feet so that ground level with them is still below its
    // origin. Surfaces other than water and metal keep the default clips.
    if (Physics::Raycast(transform().position() + Vec3::up * 0.05f, Vec3::down, hit, kStepProbe, Physics::DefaultRaycastLayers,
                         QueryTriggerInteraction::Ignore))
      if (GameObject* go = hit.gameObject(); go && (go->CompareTag("Water") || go->CompareTag("Metal")))
        clips = &FootStepLibrary.ForSurface(go->tag());
  }
  const std::string* clip = qn_FootStepsLibrary::Pick(*clips);
  if (AudioSource* s = stepSource_.get(); s && clip) s->PlayOneShot(*clip);
}

void qn_PlayerAnimations::SetNetworkWeapon(GunType type, qn_NetworkGun* gun) {
  CurrentNetworkGun = gun;
  cacheWeaponType = type;
  if (Animator* a = m_animator.get()) a->SetInteger("GunType", ToInt(type));
  if (!gun || !gun->LocalGun) reloadSpeed = 1.f;
  // The hands let go while the new weapon settles into them.
  stopHandsIK = true;
  // Restarts the wait: a second weapon change 0.2 seconds after the first frees the hands 0.5
  // seconds after the first, not 0.3.
  CancelInvoke("ResetHandsIK");
  Invoke("ResetHandsIK", 0.3f, [this] { ResetHandsIK(); });
}

void qn_PlayerAnimations::OnWeaponBlock(bool blocked) {
  isWeaponsBlocked = blocked;
  // The cached type survives the block, so unblocking restores the weapon's pose without a new
  // SetNetworkWeapon call.
  if (Animator* a = m_animator.get()) a->SetInteger("GunType", blocked ? -1 : ToInt(cacheWeaponType));
}

void qn_PlayerAnimations::OnGetHit() {
  Animator* a = m_animator.get();
  if (!a) return;
  a->Play(Random::value() < 0.5f ? "Left Hit" : "Right Hit", 2);
}

void qn_PlayerAnimations::PlayFireAnimation(GunType type) {
  Animator* a = m_animator.get();
  if (!a) return;
  switch (type) {
    case GunType::Machinegun: a->Play("RifleFire", 1); break;
    case GunType::Pistol: a->Play("PistolFire", 1); break;
    case GunType::Knife: a->Play("FireKnife", 1); break;
    case GunType::Launcher: a->Play("LauncherFire", 1); break;
    default: break;
  }
}

void qn_PlayerAnimations::HitPlayer() {
  Animator* a = m_animator.get();
  if (!a) return;
  // Alternates the value so that two hits in a row send different hit types.
  HitType = !HitType;
  a->SetInteger("HitType", HitType ? 1 : 0);
  a->SetTrigger("Hit");
}

void qn_PlayerAnimations::OnTPReload(bool enter, Animator& animator, const AnimatorStateInfo& state) {
  Animator* mine = m_animator.get();
  // The event reports reloads of other bodies too, so only this body's animator is handled.
  if (mine != &animator) return;
  qn_NetworkGun* gun = CurrentNetworkGun.get();
  if (!gun || !gun->LocalGun) return;
  if (enter) {
    // A state 3 seconds long with a reload time of 2 gives 3 / 2 - 0.1 = 1.4 as the speed.
    const float reloadTime = gun->Info().ReloadTime;
    // A zero reload time would divide by zero: play at normal speed then.
    reloadSpeed = reloadTime > 0.f ? state.length / reloadTime - 0.1f : 1.f;
  } else {
    reloadSpeed = 1.f;
  }
  animator.SetFloat("ReloadSpeed", reloadSpeed);
}

}  // namespace Kelt

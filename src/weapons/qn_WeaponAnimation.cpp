/*
 * Plays a weapon's draw, hide, fire and reload motions and tells the caller how many seconds they
 * take. Most calls split on legacy(): named clips go through PlayClip, animator states through
 * PlayState, and a missing clip or state gives 0 seconds. UpdateAnimated follows the player's
 * movement through a callback given to the weapon bob. Longer sequences, such as the quick throw
 * and the round-by-round reload, are coroutines that wait out those lengths. Animation events come
 * back through OnAnimationEvent for sounds, throws and particles.
 */
#include "weapons/qn_WeaponAnimation.h"

#include "platform/engine/random.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_GunManager.h"
#include "weapons/qn_WeaponBob.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_WeaponAnimation);

void qn_WeaponAnimation::Awake() {
  // A gun on the parent is preferred; one on this object is used only when the parent has none.
  if (Transform* p = transform().parent()) gun_ = p->gameObject().GetComponent<qn_Gun>();
  if (!gun_) gun_ = GetComponent<qn_Gun>();
  source_ = &AudioSource::On(gameObject());
  source_->playOnAwake = false;
  if (qn_Gun* g = gun_.get())
    if (qn_GunManager* m = g->Manager()) bob_ = m->gameObject().GetComponent<qn_WeaponBob>();
}

void qn_WeaponAnimation::OnEnable() {
  if (legacy()) {
    if (Animation* l = Legacy()) l->wrapMode = Animation::WrapMode::Once;
    return;
  }
  qn_WeaponBob* bob = bob_.get();
  if (!bob) return;
  if (AnimatedMovements) bob->AnimatedThis([this](PlayerState s) { UpdateAnimated(s); }, true);
  else bob->AnimatedThis(nullptr, false);
}

float qn_WeaponAnimation::ClipLength(const std::string& clip) const {
  Animation* l = Legacy();
  return l && !clip.empty() ? l->Length(clip) : 0.f;
}

// The speed drives the playback while the divisor shapes only the returned time: a 1.2 second clip
// with a divisor of 1.5 reports 0.8 seconds. A divisor of 0 or less counts as 1.
float qn_WeaponAnimation::PlayClip(const std::string& clip, float speed, float divisor, bool once) {
  Animation* l = Legacy();
  if (!l || clip.empty()) return 0.f;
  l->Rewind(clip);
  l->SetSpeed(clip, speed);
  if (once) l->SetPlayOnce(clip, true);
  l->Play(clip);
  return l->Length(clip) / (divisor > 0.f ? divisor : 1.f);
}

Animator* qn_WeaponAnimation::Anim() const {
  if (Animator* a = m_Animator.get()) return a;
  return GetComponent<Animator>();
}

float qn_WeaponAnimation::Length(std::string_view state) const {
  Animator* a = Anim();
  if (!a) return 0.f;
  auto it = a->stateLengths.find(std::string(state));
  return it == a->stateLengths.end() ? 0.f : std::max(0.f, it->second);
}

float qn_WeaponAnimation::PlayState(std::string_view state, float speed) {
  Animator* a = Anim();
  if (!a) return 0.f;
  const float s = speed > 0.f ? speed : 1.f;
  // This speed belongs to the whole animator and stays after the state ends, which is why
  // UpdateAnimated sets it back to 1.
  a->speed = s;
  a->Play(state, 0);
  return Length(state) / s;
}

float qn_WeaponAnimation::DrawWeapon() {
  if (legacy()) return PlayClip(DrawName, 1.f, DrawSpeed);
  return PlayState("Draw", DrawSpeed);
}

float qn_WeaponAnimation::HideWeapon() {
  if (legacy()) return PlayClip(TakeOut, HideSpeed, HideSpeed, true);
  Animator* a = Anim();
  if (!a) return 0.f;
  a->Rebind();
  a->CrossFade("Hide", 0.25f, 0);
  const float s = HideSpeed > 0.f ? HideSpeed : 1.f;
  a->speed = s;
  return Length("Hide") / s;
}

float qn_WeaponAnimation::Fire() {
  if (!legacy()) return PlayState("Fire", FireSpeed);
  if (FireAnimations.empty()) return 0.f;
  const int pick = Random::Range(0, static_cast<int>(FireAnimations.size()));
  // The clamp keeps the index inside the list whatever the draw returns, and an empty entry falls
  // back to the first clip.
  const std::string& chosen = FireAnimations[static_cast<size_t>(std::clamp(pick, 0, static_cast<int>(FireAnimations.size()) - 1))];
  return PlayClip(chosen.empty() ? FireAnimations.front() : chosen, FireSpeed, FireSpeed);
}

float qn_WeaponAnimation::AimFire() {
  if (legacy()) return PlayClip(FireAimAnimation, FireSpeed, FireSpeed);
  return PlayState("AimFire", FireSpeed);
}

float qn_WeaponAnimation::KnifeFire(bool quickFire) {
  if (!legacy()) return PlayState(quickFire ? "QuickFire" : "Fire", FireSpeed);
  if (FireAimAnimation.empty()) return 0.f;
  // The aimed-fire clip is the normal strike here, and it also stands in for a quick strike
  // without a clip of its own.
  return PlayClip(quickFire && !QuickFireAnim.empty() ? QuickFireAnim : FireAimAnimation, FireSpeed, FireSpeed);
}

float qn_WeaponAnimation::FireGrenade(bool fastFire) {
  if (fastFire) {
    StartCoroutine(QuickThrow());
    // QuickThrow draws first and fires after, so the time is the sum: a 0.5 second draw and a 0.8
    // second throw give 1.3.
    return GetFireLenght() + GetDrawLenght();
  }
  if (legacy()) return AimFire();
  const float d = PlayState("Fire", FireSpeed);
  // The next grenade comes up after the throw, the reload time and a short margin: 0.8 plus 2 plus
  // 0.1 is 2.9 seconds.
  if (DrawAfterFire && gun_) StartCoroutine(DrawLater(d + gun_->Info.ReloadTime + 0.1f));
  return d;
}

Routine qn_WeaponAnimation::QuickThrow() {
  const float draw = DrawWeapon();
  // Without this wait the throw would cut the draw off at once.
  co_await WaitForSeconds{draw};
  AimFire();
}

Routine qn_WeaponAnimation::DrawLater(float seconds) {
  co_await WaitForSeconds{seconds};
  DrawWeapon();
}

void qn_WeaponAnimation::Reload(float ReloadTime) {
  if (legacy()) {
    Animation* l = Legacy();
    const float len = ClipLength(ReloadName);
    if (!l || len <= 0.f) return;
    l->Stop();
    // The speed makes the clip fill the reload time: a 3 second clip for a 2 second reload plays
    // at 1.5. A reload time of 0 or less plays it at normal speed.
    PlayClip(ReloadName, ReloadTime > 0.f ? len / ReloadTime : 1.f, 1.f, true);
    return;
  }
  Animator* a = Anim();
  const float len = Length("Reload");
  if (!a || len <= 0.f) return;
  a->Rebind();
  a->Play("Reload", 0);
  a->speed = ReloadTime > 0.f ? len / ReloadTime : 1.f;
}

float qn_WeaponAnimation::GetFireLenght() const {
  const float len = legacy() ? ClipLength(FireAimAnimation) : Length("AimFire");
  return len / (FireSpeed > 0.f ? FireSpeed : 1.f);
}
float qn_WeaponAnimation::GetDrawLenght() const {
  const float len = legacy() ? ClipLength(DrawName) : Length("Draw");
  return len / (DrawSpeed > 0.f ? DrawSpeed : 1.f);
}

void qn_WeaponAnimation::UpdateAnimated(PlayerState state) {
  constexpr PlayerState kBusy = PlayerState::Jumping;  // the value 4 marks a busy weapon
  qn_Gun* g = gun_.get();
  if (!g || (g->FPState != PlayerFPState::Idle && g->FPState != PlayerFPState::Running)) {
    // The mark records that another action took over, so the walk cycle is started outright
    // afterwards instead of blended from an old pose.
    TempState = kBusy;
    return;
  }
  Animator* a = Anim();
  if (!a) return;
  // A transition or a shot in progress is never cut short by the walk cycle.
  if (!a->IsInState(0, "Idle") && (a->IsInTransition(0) || a->IsInState(0, "Fire"))) return;
  if (state == TempState) return;
  const std::string_view next = state == PlayerState::Walking ? "Walk" : state == PlayerState::Running ? "Run" : "Idle";
  a->speed = 1.f;
  if (TempState == kBusy) a->Play(next, 0);
  else a->CrossFadeInFixedTime(next, 0.2f, 0);
  TempState = state;
}

void qn_WeaponAnimation::SplitReload(float, int Bullets) {
  // A cancel left over from an earlier reload would otherwise end this one after its first round.
  cancelReload = false;
  StartCoroutine("SplitReload", SplitReloadRoutine(Bullets));
}

// Three rounds mean one StartReload, three Inserts of InsertSpeed seconds each, and one EndReload.
// Both ways out after the start call FinishReload, so the gun is told when the reload is over.
Routine qn_WeaponAnimation::SplitReloadRoutine(int bullets) {
  qn_Gun* gun = gun_.get();
  if (!gun) co_return;
  qn_GunManager* manager = gun->Manager();
  PlayState("StartReload", 1.f);
  gun->PlayReloadAudio(0);
  co_await WaitForSeconds{Length("StartReload")};
  for (int i = 0; i < bullets; ++i) {
    PlayState("Insert", 1.f);
    if (manager) manager->HeadAnimation(3, 1.f);
    gun->PlayReloadAudio(1);
    co_await WaitForSeconds{InsertSpeed};
    // The round counts only once its insert time has passed. A cancel is looked at after that, so
    // the round in hand is still loaded before the reload stops.
    gun->AddBullet(1);
    if (cancelReload) {
      if (Animator* a = Anim()) a->CrossFadeInFixedTime("AfterReload", 0.32f, 0);
      co_await WaitForSeconds{Length("AfterReload")};
      gun->FinishReload();
      cancelReload = false;
      co_return;
    }
  }
  PlayState("EndReload", 1.f);
  gun->PlayReloadAudio(2);
  co_await WaitForSeconds{Length("AfterReload")};
  gun->FinishReload();
}

void qn_WeaponAnimation::OnAnimationEvent(std::string_view function, int intParameter) {
  AudioSource* src = source_.get();
  if (function == "FireAudio") {
    if (src && !m_Fire.empty()) {
      src->pitch = Random::Range(1.f, 1.5f);
      src->PlayOneShot(m_Fire);
    }
  } else if (function == "ReloadSound") {
    // 0 picks the first sound, 1 the second, and any other number the third.
    const std::string* clip = intParameter == 0 ? &Reload_1 : intParameter == 1 ? &Reload_2 : &Reload_3;
    if (src && !clip->empty()) src->PlayOneShot(*clip);
  } else if (function == "PlayThrow") {
    if (gun_)
      if (qn_GunManager* m = gun_->Manager())
        if (Animator* head = m->HeadAnimator.get()) head->Play("Throw", 0);
  } else if (function == "ThrowProjectile") {
    // The coroutine is started on the gun, so it belongs to that component and not to this one.
    if (qn_Gun* g = gun_.get()) g->StartCoroutine(g->ThrowGrenade(false, false));
  } else if (function == "PlayParticle" || function == "StopParticle") {
    // An index outside the list is ignored. Stopping sets the emission rate to 0 and leaves the
    // particle object itself active.
    if (intParameter >= 0 && intParameter < static_cast<int>(Particles.size()))
      if (ParticleSystem* p = Particles[static_cast<size_t>(intParameter)].get())
        p->SetEmissionRate(function == "PlayParticle" ? ParticleRate : 0.f);
  }
}

}  // namespace Kelt

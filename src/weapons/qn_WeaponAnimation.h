#pragma once
// The weapon model's animation driver, in two modes. Animator: the states
// "Draw", "Hide", "Fire", "AimFire", "QuickFire", "Reload", "StartReload",
// "Insert", "EndReload", "AfterReload" on layer 0, their lengths read from
// the animator, and optionally the walk/run/idle states in place of the
// procedural bob. Animation: the named clips of a legacy clip player, each
// rewound and played. Clip events reach the gun (sounds, the grenade's
// release, particles).

#include "core/enums.h"
#include "platform/engine/json.h"

#include <stdexcept>
#include "core/updatable_behaviour.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"

#include <string>
#include <vector>

namespace Kelt {

class qn_Gun;
class qn_GunManager;
class qn_WeaponBob;

// How a weapon model is animated: legacy clips by name, or animator states.
enum class AnimationType : int32_t { Animation = 0, Animator = 1 };
inline void to_json(Json& j, AnimationType t) { j = static_cast<int32_t>(t); }
inline void from_json(const Json& j, AnimationType& t) {
  const int32_t v = j.get<int32_t>();
  if (v != 0 && v != 1) throw std::invalid_argument("not an AnimationType: " + j.dump());
  t = static_cast<AnimationType>(v);
}

class qn_WeaponAnimation : public Component {
 public:
  AnimationType m_AnimationType = AnimationType::Animator;
  SceneRef<Animator> m_Animator;  // the model's animator (this object's when not set)
  // Legacy-mode clips (names on this object's Animation component).
  std::string DrawName, TakeOut, SoloFireClip, FireAimAnimation, ReloadName, IdleClip, StartReloadAnim, InsertAnim,
      AfterReloadAnim, QuickFireAnim;
  std::vector<std::string> FireAnimations;  // one is chosen at random per shot
  float ParticleRate = 5.f;                 // emission rate of a particle effect switched on
  bool HasParticles = false;
  bool AnimatedMovements = false;           // the animator plays "Walk"/"Run"/"Idle" instead of the bob
  float FireSpeed = 1.f, DrawSpeed = 1.f, HideSpeed = 1.f, InsertSpeed = 1.f;  // InsertSpeed: seconds per round
  bool DrawAfterFire = false;  // a thrown grenade is drawn again after the throw
  std::string Reload_1, Reload_2, Reload_3, m_Fire;
  std::vector<SceneRef<ParticleSystem>> Particles;
  KELT_FIELDS(qn_WeaponAnimation, m_AnimationType, m_Animator, DrawName, TakeOut, SoloFireClip, FireAimAnimation,
              ReloadName, IdleClip, StartReloadAnim, InsertAnim, AfterReloadAnim, QuickFireAnim, FireAnimations,
              ParticleRate, HasParticles, AnimatedMovements, FireSpeed, DrawSpeed, HideSpeed, InsertSpeed,
              DrawAfterFire, Reload_1, Reload_2, Reload_3, m_Fire, Particles)

  bool cancelReload = false;
  // The last movement state the animated movements played; 4 marks a busy weapon.
  PlayerState TempState = PlayerState::Idle;

  // Each returns the seconds the caller waits (0 for a state without a length).
  float DrawWeapon();
  float HideWeapon();
  float Fire();
  float AimFire();
  float KnifeFire(bool quickFire);
  float FireGrenade(bool fastFire);
  void Reload(float ReloadTime);
  // Round-by-round: start, `Bullets` inserts (one round each), end; the gun
  // gets AddBullet per round and FinishReload at the end.
  void SplitReload(float ReloadTime, int Bullets);
  void CancelReload() { cancelReload = true; }
  float GetFireLenght() const;
  float GetDrawLenght() const;
  float GetFirePlusDrawLenght() const { return GetFireLenght() + GetDrawLenght(); }

  // Called by the bob every frame when AnimatedMovements is set.
  void UpdateAnimated(PlayerState state);

  void Awake() override;
  void OnEnable() override;
  void OnAnimationEvent(std::string_view function, int intParameter) override;

 private:
  Animator* Anim() const;
  Animation* Legacy() const { return GetComponent<Animation>(); }
  bool legacy() const { return m_AnimationType == AnimationType::Animation; }
  float ClipLength(const std::string& clip) const;
  // Legacy: rewinds and plays `clip` at `speed`; its length / `divisor` (0 without the clip).
  float PlayClip(const std::string& clip, float speed, float divisor, bool once = false);
  float Length(std::string_view state) const;
  float PlayState(std::string_view state, float speed);
  Routine SplitReloadRoutine(int bullets);
  Routine QuickThrow();
  Routine DrawLater(float seconds);
  Ref<qn_Gun> gun_;
  Ref<AudioSource> source_;
  Ref<qn_WeaponBob> bob_;
};

}  // namespace Kelt

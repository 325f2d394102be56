#pragma once
// The weapon model's animation driver, animator mode: the states "Draw",
// "Hide", "Fire", "AimFire", "QuickFire", "Reload", "StartReload",
// "Insert", "EndReload", "AfterReload" on layer 0, their lengths read from
// the animator, and the round-by-round reload routine. Clip events reach
// the gun (sounds, the grenade's release).

#include "core/updatable_behaviour.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"

#include <string>
#include <vector>

namespace Kelt {

class qn_Gun;
class qn_GunManager;

class qn_WeaponAnimation : public Component {
 public:
  SceneRef<Animator> m_Animator;  // the model's animator (this object's when not set)
  float FireSpeed = 1.f, DrawSpeed = 1.f, HideSpeed = 1.f, InsertSpeed = 1.f;  // InsertSpeed: seconds per round
  bool DrawAfterFire = false;  // a thrown grenade is drawn again after the throw
  std::string Reload_1, Reload_2, Reload_3, m_Fire;
  std::vector<SceneRef<ParticleSystem>> Particles;
  KELT_FIELDS(qn_WeaponAnimation, m_Animator, FireSpeed, DrawSpeed, HideSpeed, InsertSpeed, DrawAfterFire, Reload_1,
              Reload_2, Reload_3, m_Fire, Particles)

  bool cancelReload = false;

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

  void Awake() override;
  void OnAnimationEvent(std::string_view function, int intParameter) override;

 private:
  Animator* Anim() const;
  float Length(std::string_view state) const;
  float PlayState(std::string_view state, float speed);
  Routine SplitReloadRoutine(int bullets);
  Routine QuickThrow();
  Routine DrawLater(float seconds);
  Ref<qn_Gun> gun_;
  Ref<AudioSource> source_;
};

}  // namespace Kelt

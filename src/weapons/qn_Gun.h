#pragma once
// The local player's first-person weapon: fire input and pacing, the fire
// types, spread, aim, recoil, two ammunition modes, magazine and
// round-by-round reloads, the knife and the thrown grenade, and the report
// of every shot to the player's network component.

#include "core/bullet_data.h"
#include "core/event_records.h"
#include "core/gun_info.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"

#include <functional>
#include <string>
#include <vector>

namespace Kelt {

class qn_GunManager;
class qn_WeaponAnimation;
class qn_Recoil;
class qn_PlayerNetwork;
class qn_AutoWeaponFire;
class IPlayerMotion;
class IWeapon;
class IWeaponBob;
class IWeaponSway;

// The base of every first-person weapon component.
class qn_GunBase : public qn_UpdatableBehaviour {
 public:
  int GunID = 0;  // catalogue index
  // This weapon's own copy of its catalogue entry: the fire-mode toggle
  // changes the weapon in hand, never the shared catalogue.
  qn_GunInfo Info;
  int bulletsLeft = 0;  // rounds in the magazine
  bool isAiming = false;
  bool isFiring = false;
};

class qn_Gun : public qn_GunBase {
 public:
  KELT_UPDATE_HOOKS(qn_Gun)

  // Binding and sounds.
  SceneRef<Component> WeaponBinding;  // optional IWeapon plug-in
  std::string TakeSound, FireSound, DryFireSound, ReloadSound, ReloadSound2, ReloadSound3;
  bool SoundReloadByAnim = false;
  // Bullets.
  std::string BulletName = "bullet";  // pool name
  int impactForce = 50;
  float bulletSpeed = 200.f;          // m/s
  // Effects and aim.
  SceneRef<ParticleSystem> muzzleFlash;
  SceneRef<ParticleSystem> shell;
  SceneRef<Transform> muzzlePoint;
  ShakerPresent shakerPresent;
  Vector3 AimPosition{0.f};
  bool useSmooth = true;
  float AimSmooth = 10.f;
  float aimZoom = 50.f;               // field of view while aiming, degrees
  float AimSwayAmount = 0.01f;
  // Fire modes.
  bool CanAuto = true, CanSemi = true, CanSingle = true;
  int pelletsPerShot = 10;            // [>= 1]
  float delayForSecondFireSound = 0.45f;
  int roundsPerBurst = 3;
  float lagBetweenShots = 0.5f;       // seconds between the shots of a burst
  // Ammunition.
  int bulletsPerClip = 50;            // magazine size [>= 1]
  int numberOfClips = 5;              // reserve: magazines or rounds (AmmunitionType)
  int maxNumberOfClips = 10;          // reserve cap in Clips mode
  bool AutoReload = true;
  ReloadPer reloadPer = ReloadPer::Bullet;
  bool canBeTakenWhenIsEmpty = true;
  bool m_AllowQuickFire = true;
  // Spread and recoil.
  Vector2 spreadMinMax{1.f, 3.f};
  float spreadAimMultiplier = 0.5f;
  float spreadPerSecond = 0.2f;       // added per frame while firing
  float decreaseSpreadPerSec = 0.5f;  // removed per frame while not firing
  float RecoilAmount = 5.f;
  float RecoilSpeed = 2.f;
  // Grenades.
  float DelayFire = 0.85f;            // seconds from the throw input to the release
  bool ThrowByAnimation = false;
  std::string grenade;                // projectile template
  std::vector<SceneRef<GameObject>> OnAmmoLauncher;
  float CrossHairScale = 8.f;
  KELT_FIELDS(qn_Gun, GunID, WeaponBinding, TakeSound, FireSound, DryFireSound, ReloadSound, ReloadSound2,
              ReloadSound3, SoundReloadByAnim, BulletName, impactForce, bulletSpeed, muzzleFlash, shell, muzzlePoint,
              shakerPresent, AimPosition, useSmooth, AimSmooth, aimZoom, AimSwayAmount, CanAuto, CanSemi, CanSingle,
              pelletsPerShot, delayForSecondFireSound, roundsPerBurst, lagBetweenShots, bulletsPerClip, numberOfClips,
              maxNumberOfClips, AutoReload, reloadPer, canBeTakenWhenIsEmpty, m_AllowQuickFire, spreadMinMax,
              spreadAimMultiplier, spreadPerSecond, decreaseSpreadPerSec, RecoilAmount, RecoilSpeed, DelayFire,
              ThrowByAnimation, grenade, OnAmmoLauncher, CrossHairScale)

  // Run-time state.
  float spread = 0.f;
  double nextFireTime = 0.0;
  bool isReloading = false;
  bool inReloadMode = false;  // a reload was interrupted: it resumes at the next draw
  bool CanFire = true;
  bool CanAim = true;
  bool isBursting = false;
  bool grenadeFired = false;
  bool alreadyKnife = false;
  bool m_enable = true;       // false once the round is over
  bool isInitialized = false;
  int extraDamage = 0;
  float defaultZoom = 60.f;
  float currentZoom = 60.f;
  Vector3 DefaultPos{0.f};
  Vector2 defaultSpreadRange{1.f, 3.f};
  AmmunitionType AmmoType = AmmunitionType::Bullets;
  PlayerFPState FPState = PlayerFPState::Idle;
  BulletData BulletSettings;  // refreshed before every shot

  // --- operations -----------------------------------------------------------
  void Initialized();
  // Fills the magazine; the first call (initial false) also turns the
  // reserve into rounds in Bullets mode.
  void Setup(bool initial);
  void Reload(float delay);
  void OnReload();  // touch reload button
  void OnFire();    // touch fire button
  // Holsters the weapon: returns the hide animation's seconds.
  float DisableWeapon(bool isFastKill);
  void OnPickUpAmmo(int bullets, int t_clips, int projectiles);
  void AddBullet(int bullet);
  void FinishReload();
  void PlayReloadAudio(int part);
  bool AllowQuickFire() const;
  bool CanBeTaken() const;
  int GetCompactClips() const { return bulletsPerClip > 0 ? numberOfClips / bulletsPerClip : 0; }
  int Damage() const { return Info.Damage + extraDamage; }
  void SetDamage(int value) { extraDamage = value; }
  void OnRoundEnd();
  void OnKitAmmo(int bullets, int clips, int projectiles) { OnPickUpAmmo(bullets, clips, projectiles); }

  // The knife and the grenade.
  float Knife_Fire(bool quickFire);
  void GrenadeFire(bool fastFire);
  Routine ThrowGrenade(bool fastFire, bool useDelay);
  void FireOneProjectile(const Vector3& angular);
  Routine FastKnifeFire(std::function<void()> callback);
  Routine FastGrenadeFire(std::function<void()> callback);

  // Fire-mode toggle (key B) and its text.
  void ToggleFireMode();
  static GunType NextFireMode(GunType type, bool canAuto, bool canSemi, bool canSingle);
  static std::string_view FireModeText(GunType type);
  // The fire loop's catch-up: where nextFireTime restarts from.
  static double CatchUp(double nextFireTime, double now, float frameTime, float rate);
  // Crosshair type by weapon type.
  static int CrosshairType(GunType type);

  // Per-shot pieces (also used by the launcher plug-in).
  void RefreshBulletSettings();
  bool FireGateOpen() const;
  bool ReloadGateOpen() const;
  qn_GunManager* Manager() const;
  qn_WeaponAnimation* WeaponAnimation() const;
  qn_PlayerNetwork* PlayerSync() const;
  IWeapon* Plugin() const;  // the optional firing plug-in
  Transform* PlayerCamera() const;
  void PlayFireAudio();
  void DoRecoil();
  void Shake();
  void RefreshHud();
  void KnifeHit();

  // Engine and dispatcher hooks.
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;

  // Counters for tests and benchmarks.
  int shotsFired() const { return shots_; }

 private:
  void InputStep();
  void AimStep();
  void StateStep();
  void SpreadStep();
  void FireByType();
  // The shared fire loop: fires `shot` until nextFireTime catches up with now.
  template <class Shot>
  void FireLoop(Shot&& shot);
  void AutomaticShot();
  void ShotgunShot();
  void SniperShot();
  Routine BurstRoutine();
  Routine ReloadRoutine(float delay);
  RoutineHandle reloadHandle_;
  Routine ReloadSoundSchedule();
  Routine KnifeLock();
  Routine DrawRoutine();
  // Where a shot leaves from and what it aims at (the camera's ray).
  struct ShotAim {
    Vector3 start{0.f};
    Quaternion rotation{Quat::identity};
    Vector3 point{0.f};
  };
  ShotAim Aim() const;
  void SpawnBullet();
  void SpawnBullet(const ShotAim& aim);
  void MuzzleFlash();
  void EjectShell();
  void AfterShotReload(float delay);
  void ShowLauncherObjects(bool show);
  IPlayerMotion* Motion() const;
  bool isRunning() const;
  bool isCrouching() const;
  AudioSource* ShotSource();

  mutable Ref<qn_GunManager> manager_;
  Ref<qn_Recoil> recoil_;
  Ref<AudioSource> source_;
  Ref<Camera> camera_;
  float swaySmoothness_ = 3.f;
  double firingUntil_ = 0.0;
  double secondSoundAt_ = 0.0;  // when the delayed pump/bolt sound plays; 0 none  // a press keeps isFiring this long (semi-automatic types)
  bool listening_ = false;
  int shots_ = 0;
};

}  // namespace Kelt

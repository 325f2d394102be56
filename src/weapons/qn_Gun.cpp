/*
 * Runs the first-person weapon in the local player's hands, from trigger to spawned bullet, knife
 * hit or thrown grenade. Initialized and Setup must run before the weapon is drawn, as they cache
 * the camera and fill the magazine. OnUpdate then reads input, which fires through a shared pacing
 * clock, nextFireTime, and afterwards updates aim pose, reported state and spread. Shots, reloads
 * and draws meet in a few shared flags: CanFire, isReloading and inReloadMode. Bursts, throws,
 * draws and reloads are coroutines, so disabling the weapon has to repair the flags they would
 * otherwise have reset.
 */
#include "weapons/qn_Gun.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/text_format.h"
#include "hud/qn_AmmoHud.h"
#include "hud/qn_CrosshairHud.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_RoomMenu.h"
#include "player/player_seams.h"
#include "player/qn_BodyPart.h"
#include "player/qn_PlayerNetwork.h"
#include "platform/engine/input.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"
#include "weapons/qn_AutoWeaponFire.h"
#include "weapons/qn_Bullet.h"
#include "weapons/qn_GunManager.h"
#include "weapons/qn_ObjectPooling.h"
#include "weapons/qn_Projectile.h"
#include "weapons/qn_Recoil.h"
#include "weapons/qn_WeaponAnimation.h"
#include "weapons/weapon_motion.h"
#include "weapons/weapon_seams.h"

#include <algorithm>
#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_Gun);

namespace {
constexpr float kSemiFiringHold = 0.12f;  // seconds a press keeps isFiring
// Stands in for a hit point when the camera ray finds nothing usable, so the shot report still
// carries a point to aim at.
constexpr float kAimPointDistance = 100.f;
// A target nearer to the muzzle than this is shot from the camera instead, because the sideways
// offset of the muzzle would turn the bullet sharply at close range.
constexpr float kMuzzleStartDistance = 5.f;


// What the fire-point ray and the knife may hit: not the shooter's own
// capsule, nothing the design keeps out of rays.
LayerMask AimMask() { return Physics::DefaultRaycastLayers & ~(1 << Layers::Player); }
}  // namespace

// --- pure rules ----------------------------------------------------------------

GunType qn_Gun::NextFireMode(GunType type, bool canAuto, bool canSemi, bool canSingle) {
  // The cycle is Burst, Pistol, Machinegun and back to Burst, stepping over modes the weapon
  // lacks. With canSemi false, Pistol goes to Machinegun and Machinegun goes to Pistol. When no
  // other mode is allowed the type comes back unchanged, as it does for types outside the cycle.
  switch (type) {
    case GunType::Burst:
      if (canSingle) return GunType::Pistol;
      if (canAuto) return GunType::Machinegun;
      return type;
    case GunType::Pistol:
      if (canAuto) return GunType::Machinegun;
      if (canSemi) return GunType::Burst;
      return type;
    case GunType::Machinegun:
      if (canSemi) return GunType::Burst;
      if (canSingle) return GunType::Pistol;
      return type;
    default:
      return type;
  }
}

std::string_view qn_Gun::FireModeText(GunType type) {
  switch (type) {
    case GunType::Machinegun: return qn_GameTexts::FireTypeAuto;
    case GunType::Burst: return qn_GameTexts::FireTypeSemi;
    case GunType::Shotgun:
    case GunType::Sniper:
    case GunType::Pistol: return qn_GameTexts::FireTypeSingle;
    default: return "--";
  }
}

int qn_Gun::CrosshairType(GunType type) {
  switch (type) {
    case GunType::Shotgun: return 2;
    case GunType::Knife: return 1;
    case GunType::Grenade: return 3;
    default: return 0;
  }
}

// --- look-ups ---------------------------------------------------------------------

qn_GunManager* qn_Gun::Manager() const {
  // The manager is cached on first success, and a failed look-up is tried again on the next call.
  if (!manager_) manager_ = GetComponentInParent<qn_GunManager>();
  return manager_.get();
}

qn_WeaponAnimation* qn_Gun::WeaponAnimation() const { return GetComponentInChildren<qn_WeaponAnimation>(true); }

qn_PlayerNetwork* qn_Gun::PlayerSync() const { return transform().root().gameObject().GetComponent<qn_PlayerNetwork>(); }

Transform* qn_Gun::PlayerCamera() const {
  Camera* c = camera_.get();
  return c ? &c->transform() : nullptr;
}

IPlayerMotion* qn_Gun::Motion() const { return transform().root().gameObject().GetComponent<IPlayerMotion>(); }
bool qn_Gun::isRunning() const {
  IPlayerMotion* m = Motion();
  return m && m->State() == PlayerState::Running;
}
bool qn_Gun::isCrouching() const {
  IPlayerMotion* m = Motion();
  return m && m->isCrouching();
}
// Gives null both when nothing is bound and when the bound component is not an IWeapon; the gun
// then uses its built-in fire types.
IWeapon* qn_Gun::Plugin() const {
  Component* c = WeaponBinding.get();
  return c ? dynamic_cast<IWeapon*>(c) : nullptr;
}

AudioSource* qn_Gun::ShotSource() {
  if (!source_) source_ = &AudioSource::On(gameObject());
  return source_.get();
}

// --- set-up ---------------------------------------------------------------------

void qn_Gun::Awake() {
  qn_UpdatableBehaviour::Awake();
  if (!isInitialized) Initialized();
}

// Runs its body once, whether Awake or another caller gets here first. The camera and AmmoType
// must be set before Setup, which writes the field of view and converts the reserve. The plug-in
// comes last, so it meets a weapon with a full magazine.
void qn_Gun::Initialized() {
  if (isInitialized) return;
  isInitialized = true;
  recoil_ = GetComponentInParent<qn_Recoil>();
  camera_ = GetComponentInParent<Camera>();
  ShotSource();
  // Keeps the configured range, because AimStep overwrites spreadMinMax on each frame it runs and
  // needs the original to scale from.
  defaultSpreadRange = spreadMinMax;
  AmmoType = qn_GameData::Instance().AmmoType;
  if (qn_CrosshairHud* c = qn_CrosshairHud::Instance()) c->Block(false);
  Setup(false);
  if (IWeapon* p = Plugin()) p->Initialitate(*this);
}

// Pass false just once per weapon: each such call in Bullets mode multiplies the reserve again.
// The weapon should be at its hip position, since the present local position becomes the one
// AimStep returns to.
void qn_Gun::Setup(bool initial) {
  bulletsPerClip = std::max(1, bulletsPerClip);
  bulletsLeft = bulletsPerClip;
  DefaultPos = transform().localPosition();
  // The player's weapon field of view, as the room menu holds it.
  qn_RoomMenu* menu = qn_RoomMenu::Instance();
  defaultZoom = static_cast<float>(menu ? menu->WeaponFov() : qn_GameData::Instance().DefaultSettings.DefaultWeaponFoV);
  currentZoom = defaultZoom;
  if (Camera* c = camera_.get()) c->fieldOfView = defaultZoom;
  if (!initial) {
    if (auto* sway = transform().root().gameObject().GetComponentInChildren<IWeaponSway>(true))
      swaySmoothness_ = sway->Smoothness();
    // With 5 magazines of 50 the reserve becomes 250 rounds, and from here on numberOfClips counts
    // rounds.
    if (AmmoType == AmmunitionType::Bullets) numberOfClips *= bulletsPerClip;
  }
  CanAim = true;
  if (const qn_GunInfo* entry = qn_GameData::Instance().GetWeapon(GunID)) {
    // The entry's fire mode survives a refill once the toggle changed it.
    const GunType type = isInitialized && !Info.Name.empty() && Info.Name == entry->Name ? Info.Type : entry->Type;
    // The copy replaces the fire mode too, so the mode chosen above is put back straight after it.
    Info = *entry;
    Info.Type = type;
  }
  // Round-by-round loading is kept for shotguns and snipers; the other types are forced to whole
  // magazines, whatever their settings say.
  if (Info.Type != GunType::Shotgun && Info.Type != GunType::Sniper) reloadPer = ReloadPer::Magazine;
}

void qn_Gun::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  if (!isInitialized) return;
  if (AudioSource* src = ShotSource(); src && !TakeSound.empty()) src->PlayOneShot(TakeSound);
  // Firing stays closed until DrawRoutine has waited out the draw animation.
  CanFire = false;
  RefreshHud();
  StartCoroutine("Draw", DrawRoutine());
  // The flag pairs with the one in OnDisable, so the handlers are registered once and removed
  // once.
  if (!listening_) {
    listening_ = true;
    qn_EventHandler::OnKitAmmo().Add<&qn_Gun::OnKitAmmo>(this);
    qn_EventHandler::OnRoundEnd().Add<&qn_Gun::OnRoundEnd>(this);
  }
  if (qn_CrosshairHud* c = qn_CrosshairHud::Instance()) c->ChangeType(CrosshairType(Info.Type));
  if (qn_AmmoHud* hud = qn_AmmoHud::Instance()) hud->SetFireMode(FireModeText(Info.Type));
  ShowLauncherObjects(bulletsLeft > 0);
}

// Opens aiming and firing after the draw animation, or without a wait when there is none. A reload
// cut off by the last holster is then started again, which closes firing once more until it ends.
Routine qn_Gun::DrawRoutine() {
  qn_WeaponAnimation* anim = WeaponAnimation();
  const float d = anim ? anim->DrawWeapon() : 0.f;
  if (d > 0.f) co_await WaitForSeconds{d};
  CanAim = true;
  CanFire = true;
  if (inReloadMode) Reload(0.2f);
}

void qn_Gun::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (listening_) {
    listening_ = false;
    qn_EventHandler::OnKitAmmo().Remove<&qn_Gun::OnKitAmmo>(this);
    qn_EventHandler::OnRoundEnd().Remove<&qn_Gun::OnRoundEnd>(this);
  }
  isAiming = false;
  // Turns a cut-off reload into a pending one, which DrawRoutine picks up the next time the weapon
  // is drawn.
  if (isReloading) {
    isReloading = false;
    inReloadMode = true;
  }
  // The routines that normally clear these flags may not reach their end once the weapon is
  // disabled. A stale isBursting, alreadyKnife or grenadeFired would make FireByType ignore
  // further presses.
  isFiring = false;
  isBursting = false;
  alreadyKnife = false;
  grenadeFired = false;
}

float qn_Gun::DisableWeapon(bool isFastKill) {
  CanAim = false;
  // The handle is tested as well because isReloading is still false during a reload's opening
  // delay; such a reload also resumes at the next draw.
  if (isReloading || reloadHandle_.running()) {
    isReloading = false;
    inReloadMode = true;
  }
  CanFire = false;
  if (qn_GunManager* m = Manager()) m->HeadAnimation(0, 1.f);
  if (Camera* c = camera_.get()) c->fieldOfView = defaultZoom;
  // A fast kill leaves the running coroutines alone. Otherwise they are stopped, and isBursting is
  // cleared by hand because BurstRoutine can no longer do it. The pending reload was noted above,
  // before its routine is stopped.
  if (!isFastKill) {
    StopAllCoroutines();
    isBursting = false;
  }
  qn_WeaponAnimation* anim = WeaponAnimation();
  return anim ? anim->HideWeapon() : 0.f;
}

// With m_enable false OnUpdate stops before InputStep, so isFiring has to be cleared here or it
// would keep its last value.
void qn_Gun::OnRoundEnd() {
  m_enable = false;
  isFiring = false;
}

// --- gates -------------------------------------------------------------------------

bool qn_Gun::FireGateOpen() const {
  // Knives pass the ammunition test too: Setup loads at least one round and a swing takes none.
  return bulletsLeft > 0 && CanFire && !isReloading &&
         (qn_GameData::Instance().CanFireWhileRunning || !isRunning());
}

bool qn_Gun::ReloadGateOpen() const {
  if (Info.Type == GunType::Knife) return false;  // a knife is never reloaded
  // Running blocks a reload here even where firing while running is allowed. The automatic reload
  // after a shot and the resume after a draw call Reload directly and do not pass this gate.
  return bulletsLeft < bulletsPerClip && numberOfClips > 0 && !isRunning() && !isReloading;
}

bool qn_Gun::AllowQuickFire() const {
  // nextFireTime already lies in the future after a shot, and a further full interval must pass
  // beyond it. With a FireRate of 0.5 and nextFireTime at 10.0, this turns true just after 10.5.
  return m_AllowQuickFire && bulletsLeft > 0 && Time::time() - nextFireTime > Info.FireRate;
}

bool qn_Gun::CanBeTaken() const { return canBeTakenWhenIsEmpty || bulletsLeft > 0 || numberOfClips > 0; }

// --- the frame ---------------------------------------------------------------------

void qn_Gun::OnUpdate() {
  // The pump or bolt after a shotgun or sniper shot (a time, not a routine:
  // a shot allocates nothing).
  if (secondSoundAt_ > 0.0 && Time::time() >= secondSoundAt_) {
    secondSoundAt_ = 0.0;
    if (AudioSource* src = ShotSource()) src->PlayOneShot(ReloadSound3);
  }
  // While look input is closed or the round is over, none of the steps below run, so the zoom is
  // reset here instead of by AimStep.
  if (!LookInputOpen() || !m_enable) {
    if (Camera* c = camera_.get()) c->fieldOfView = defaultZoom;
    return;
  }
  // Input comes first so the other steps see this frame's isFiring and isAiming. AimStep must
  // precede SpreadStep, because it sets the range that SpreadStep clamps to.
  InputStep();
  AimStep();
  StateStep();
  SpreadStep();
}

void qn_Gun::InputStep() {
  qn_GunManager* manager = Manager();
  if (ChatInputOpen() || (manager && !manager->isGameStarted)) return;
  const double now = Time::time();
  const bool mobile = Application::isMobilePlatform();
  const qn_GameData& gd = qn_GameData::Instance();
  qn_AutoWeaponFire* assist = gd.AutoWeaponFire ? qn_AutoWeaponFire::Instance() : nullptr;
  // Auto fire goes through the same gate and pacing as a press, so it cannot outrun the weapon's
  // fire rate.
  if (assist && FireGateOpen() && assist->Fire()) {
    FireByType();
    isFiring = true;
  }
  // Both stay false on mobile, where shots come through OnFire or the auto-fire assist.
  const bool press = !mobile && Input::GetMouseButtonDown(0);
  const bool held = !mobile && Input::GetMouseButton(0);
  if (!mobile) {
    if (FireGateOpen()) {
      if (press) {
        if (IWeapon* p = Plugin()) p->OnFireDown();
        else FireByType();
      }
      // On the frame of a press an automatic weapon gets here after FireByType has run. That does
      // not double the shot, because the first loop left nextFireTime at or beyond now.
      if (held) {
        if (IWeapon* p = Plugin()) p->OnFire();
        else if (Info.Type == GunType::Machinegun) FireLoop([this] { AutomaticShot(); });
      }
    } else if (press && bulletsLeft <= 0 && !isReloading && Info.Type != GunType::Knife) {
      if (AudioSource* src = ShotSource(); src && !DryFireSound.empty()) src->PlayOneShot(DryFireSound);
    }
  }
  // A press during a shotgun or sniper reload asks the animation to break off, provided a round is
  // already loaded to fire with.
  if (press && isReloading && bulletsLeft > 0 && (Info.Type == GunType::Sniper || Info.Type == GunType::Shotgun))
    if (qn_WeaponAnimation* anim = WeaponAnimation()) anim->CancelReload();
  if (Info.Type != GunType::Knife && Info.Type != GunType::Grenade) {
    // Worked out afresh each frame, so starting to run or losing CanAim drops the aim even with
    // the button held.
    isAiming = Input::GetMouseButton(1) && CanAim && !isRunning();
    if (qn_CrosshairHud* c = qn_CrosshairHud::Instance()) c->OnAim(isAiming);
  }
  if (Input::GetKeyDown(KeyCode::R) && ReloadGateOpen()) Reload(0.2f);
  if ((Info.Type == GunType::Machinegun || Info.Type == GunType::Pistol || Info.Type == GunType::Burst) &&
      Input::GetKeyDown(KeyCode::B))
    ToggleFireMode();
  if (Info.Type != GunType::Knife && Info.Type != GunType::Grenade && !assist) {
    if (!mobile && Info.Type == GunType::Machinegun) {
      isFiring = held && FireGateOpen();
    } else {
      // A press lasts a single frame, too short for spread and the reported state to show it.
      // Pressed at 10.00, the weapon counts as firing until 10.12, about seven frames at 60 per
      // second.
      if (press && FireGateOpen()) firingUntil_ = now + kSemiFiringHold;
      isFiring = now < firingUntil_;
    }
  }
}

void qn_Gun::FireByType() {
  switch (Info.Type) {
    case GunType::Shotgun: FireLoop([this] { ShotgunShot(); }); break;
    case GunType::Sniper: FireLoop([this] { SniperShot(); }); break;
    case GunType::Pistol: FireLoop([this] { AutomaticShot(); }); break;
    case GunType::Machinegun: FireLoop([this] { AutomaticShot(); }); break;
    case GunType::Burst:
      // BurstRoutine spans many frames, so a press during a burst is dropped instead of starting a
      // second one alongside it.
      if (!isBursting) StartCoroutine("Burst", BurstRoutine());
      break;
    case GunType::Grenade:
      if (!grenadeFired) GrenadeFire(false);
      break;
    case GunType::Knife:
      if (!alreadyKnife) {
        const double now = Time::time();
        // Uses the same pacing as the guns but tests once instead of looping, so a call gives at
        // most one swing.
        nextFireTime = CatchUp(nextFireTime, now, Time::deltaTime(), Info.FireRate);
        if (nextFireTime < now) Knife_Fire(false);
      }
      break;
    default:
      Debug::LogWarning("Unknown gun type");
      break;
  }
}

void qn_Gun::OnFire() {
  if (!FireGateOpen()) return;
  // A plug-in takes over the shot completely; the built-in fire types are then skipped.
  if (IWeapon* p = Plugin()) {
    p->OnFire();
    return;
  }
  FireByType();
}

void qn_Gun::OnReload() {
  if (ReloadGateOpen()) Reload(0.2f);
}

// With now 10.0, a rate of 0.1 and a frame of 0.016, a clock left at 3.0 restarts at 9.984: one
// shot fires and the next is due at 10.084. A clock at 9.95 is within one interval and is kept, so
// the next shot falls due at 10.05 and the rhythm holds across frames.
double qn_Gun::CatchUp(double nextFireTime, double now, float frameTime, float rate) {
  // Far behind (a new press, or a stall): restart one frame back, and never
  // more than one interval back, so a long frame after a pause fires once.
  if (nextFireTime < now - rate) return now - std::min(frameTime, std::max(rate, 0.f));
  return nextFireTime;
}

template <class Shot>
void qn_Gun::FireLoop(Shot&& shot) {
  const double now = Time::time();
  const float rate = Info.FireRate;
  nextFireTime = CatchUp(nextFireTime, now, Time::deltaTime(), rate);
  // A rate of 0 would never catch up: one shot per frame at most then.
  if (!(rate > 0.f)) {
    if (nextFireTime < now && FireGateOpen()) {
      shot();
      nextFireTime = now;
    }
    return;
  }
  // The gate is tested again before each shot, since a shot uses up a round and may start a
  // reload. Adding the rate to the old due time, not to now, keeps the average rate independent of
  // frame length.
  while (nextFireTime < now && FireGateOpen()) {
    shot();
    nextFireTime += rate;
  }
}

// --- shots --------------------------------------------------------------------------

void qn_Gun::PlayFireAudio() {
  AudioSource* src = ShotSource();
  if (!src || FireSound.empty()) return;
  src->spatialBlend = Random::Range(1.f, 1.5f);
  // A slightly different pitch per shot keeps rapid fire from sounding like one repeated sample.
  // It stays set on the source, which the weapon's other sounds share.
  src->pitch = Random::Range(1.f, 1.075f);
  src->PlayOneShot(FireSound);
}

void qn_Gun::DoRecoil() {
  if (qn_Recoil* r = recoil_.get()) r->SetRecoil(RecoilAmount, RecoilSpeed);
}

void qn_Gun::Shake() { qn_EventHandler::DoPlayerCameraShake(shakerPresent, "fpweapon", isAiming ? 0.5f : 1.f); }

void qn_Gun::MuzzleFlash() {
  if (isAiming) return;
  if (ParticleSystem* p = muzzleFlash.get()) p->Play();
}

void qn_Gun::EjectShell() {
  if (ParticleSystem* p = shell.get()) p->Emit(1);
}

// Call this after the round has been taken off, as it acts only on an empty magazine.
void qn_Gun::AfterShotReload(float delay) {
  if (bulletsLeft <= 0 && numberOfClips > 0 && AutoReload) Reload(delay);
}

// Serves both Pistol and Machinegun; they differ in whether InputStep repeats it while the button
// is held. The bullet goes first, so its aim is taken before this shot's own recoil and shake.
void qn_Gun::AutomaticShot() {
  SpawnBullet();
  if (qn_WeaponAnimation* anim = WeaponAnimation()) {
    if (isAiming) anim->AimFire();
    else anim->Fire();
  }
  PlayFireAudio();
  bulletsLeft -= 1;
  ++shots_;
  RefreshHud();
  EjectShell();
  DoRecoil();
  Shake();
  MuzzleFlash();
  AfterShotReload(0.2f);
}

void qn_Gun::ShotgunShot() {
  const int pellets = std::max(1, pelletsPerShot);
  // Every pellet leaves from the same point towards the same aim: one ray.
  const ShotAim aim = Aim();
  // Ten pellets mean ten bullets and ten IsFire calls, yet the shot costs one round.
  for (int i = 0; i < pellets; ++i) SpawnBullet(aim);
  PlayFireAudio();
  if (!ReloadSound3.empty()) secondSoundAt_ = Time::time() + delayForSecondFireSound;
  if (qn_WeaponAnimation* anim = WeaponAnimation()) anim->Fire();
  Shake();
  EjectShell();
  bulletsLeft -= 1;
  ++shots_;
  RefreshHud();
  DoRecoil();
  MuzzleFlash();
  // The extra 0.3 seconds lets the pump sound play before the reload starts: with the default
  // delay of 0.45 the reload begins after 0.75.
  AfterShotReload(delayForSecondFireSound + 0.3f);
}

void qn_Gun::SniperShot() {
  SpawnBullet();
  if (qn_WeaponAnimation* anim = WeaponAnimation()) anim->Fire();
  PlayFireAudio();
  if (!ReloadSound3.empty()) secondSoundAt_ = Time::time() + delayForSecondFireSound;
  bulletsLeft -= 1;
  ++shots_;
  RefreshHud();
  EjectShell();
  DoRecoil();
  if (qn_GunManager* m = Manager())
    if (Animator* head = m->HeadAnimator.get()) head->Play("Sniper", 0);
  Shake();
  MuzzleFlash();
  AfterShotReload(delayForSecondFireSound + 0.2f);
}

Routine qn_Gun::BurstRoutine() {
  const double now = Time::time();
  nextFireTime = CatchUp(nextFireTime, now, Time::deltaTime(), Info.FireRate);
  // Leaves before isBursting is set, so a press that comes too early does not lock out the next
  // one.
  if (nextFireTime >= now) co_return;
  isBursting = true;
  // Inside the burst just the magazine is checked, not the whole fire gate. With two rounds left,
  // a three-round burst ends after two.
  for (int i = 0; i < roundsPerBurst && bulletsLeft > 0; ++i) {
    SpawnBullet();
    bulletsLeft -= 1;
    ++shots_;
    DoRecoil();
    EjectShell();
    RefreshHud();
    Shake();
    MuzzleFlash();
    if (qn_WeaponAnimation* anim = WeaponAnimation()) anim->Fire();
    PlayFireAudio();
    // The wait follows the last shot too, so three shots with the default 0.5 keep isBursting set
    // for about 1.5 seconds.
    co_await WaitForSeconds{lagBetweenShots};
  }
  const double after = Time::time();
  if (Info.FireRate > 0.f) {
    // Moves the clock on in whole intervals until it reaches the end of the burst. Starting from
    // 9.99 with a FireRate of 0.4 and a burst ending at 11.5, it stops at 11.59.
    do nextFireTime += Info.FireRate;
    while (nextFireTime < after);
  } else {
    nextFireTime = after;
  }
  AfterShotReload(0.2f);
  isBursting = false;
}

// Rebuilt for every bullet because damage, spread, aim state and the player's position can change
// between shots.
void qn_Gun::RefreshBulletSettings() {
  BulletData& b = BulletSettings;
  b.Damage = static_cast<float>(Damage());
  b.ImpactForce = static_cast<float>(impactForce);
  // An unaimed sniper shot triples both values: a spread of 1 with a maximum of 3 becomes 3 with a
  // maximum of 9.
  const bool hipSniper = Info.Type == GunType::Sniper && !isAiming;
  b.Spread = hipSniper ? spread * 3.f : spread;
  b.MaxSpread = hipSniper ? spreadMinMax.y * 3.f : spreadMinMax.y;
  b.Speed = bulletSpeed;
  b.WeaponName = Info.Name;
  b.Position = transform().root().position();
  b.WeaponID = GunID;
  b.isNetwork = false;
  b.LifeTime = static_cast<float>(Info.Range);
  b.ActorViewID = qn_GameManager::LocalPlayerViewID();
  if (qn_GameManager* gm = qn_GameManager::Instance()) b.KeltActor = gm->LocalActor;
  else b.KeltActor.reset();
}

qn_Gun::ShotAim qn_Gun::Aim() const {
  ShotAim a;
  Transform* cam = PlayerCamera();
  Transform* muzzle = muzzlePoint.get();
  a.start = muzzle ? muzzle->position() : transform().position();
  // Takes the parent's rotation, so the weapon's own local tilt does not change where shots go.
  a.rotation = transform().parent() ? transform().parent()->rotation() : transform().rotation();
  a.point = a.start + a.rotation * Vec3::forward * kAimPointDistance;
  if (!cam) return a;
  RaycastHit hit;
  // The ray runs from the camera so shots meet what the crosshair covers. On a distant hit the
  // bullet leaves the muzzle, turned towards that point. On a near hit or a miss it starts at the
  // camera and keeps the parent's rotation.
  if (Physics::Raycast(cam->position(), cam->forward(), hit, Physics::Infinity, AimMask(),
                       QueryTriggerInteraction::Ignore) &&
      Vec3::Distance(hit.point, a.start) > kMuzzleStartDistance) {
    a.rotation = Quat::LookRotation(hit.point - a.start);
    a.point = hit.point;
  } else {
    a.start = cam->position();
    // A point in the world ahead of the camera (the replay aims at it).
    a.point = cam->position() + cam->forward() * kAimPointDistance;
  }
  return a;
}

void qn_Gun::SpawnBullet() { SpawnBullet(Aim()); }

// The crosshair and the network report go ahead even when the pool yields no bullet.
void qn_Gun::SpawnBullet(const ShotAim& aim) {
  RefreshBulletSettings();
  if (qn_ObjectPooling* pool = qn_ObjectPooling::Instance())
    if (GameObject* go = pool->Instantiate(BulletName, aim.start, aim.rotation))
      if (qn_Bullet* bullet = go->GetComponent<qn_Bullet>()) bullet->SetUp(BulletSettings);
  if (qn_CrosshairHud* c = qn_CrosshairHud::Instance()) c->OnFire();
  if (qn_PlayerNetwork* sync = PlayerSync()) sync->IsFire(Info.Type, aim.point);
}

// --- spread, aim, state ---------------------------------------------------------------

void qn_Gun::SpreadStep() {
  // The steps are per frame and not scaled by frame time. With the defaults, spread climbs from 1
  // to 3 in ten firing frames and falls back in four. Crouching halves both the growth and the
  // lower limit, giving 0.1 per frame and a floor of 0.5.
  const bool crouch = isCrouching();
  if (isFiring) spread += spreadPerSecond * (crouch ? 0.5f : 1.f);
  else spread -= decreaseSpreadPerSec;
  const float lo = crouch ? spreadMinMax.x * 0.5f : spreadMinMax.x;
  // The upper limit is raised to the lower one if needed, so the clamp gets a valid range.
  spread = Mathf::Clamp(spread, lo, std::max(lo, spreadMinMax.y));
}

void qn_Gun::AimStep() {
  const float dt = Time::deltaTime();
  // A reload lowers the weapon to the hip even while isAiming is still set.
  const bool aim = isAiming && !isReloading;
  const Vector3 targetPos = aim ? AimPosition : DefaultPos;
  const float targetZoom = aim ? aimZoom : defaultZoom;
  auto* bob = transform().root().gameObject().GetComponentInChildren<IWeaponBob>();
  auto* sway = GetComponentInChildren<IWeaponSway>();
  if (bob) {
    bob->SetIntensity(aim ? 0.01f : 1.f);
    bob->SetAim(aim);
  }
  if (sway) {
    if (aim) {
      // Scaled from the value saved in Setup, not the current one, which would grow by 2.5 each
      // frame.
      sway->SetSmoothness(swaySmoothness_ * 2.5f);
      sway->SetAmount(AimSwayAmount);
    } else {
      sway->SetSmoothness(swaySmoothness_);
      sway->ResetSettings();
    }
  }
  // Also derived from the saved range, so it does not shrink frame by frame. With the defaults,
  // aiming narrows 1 to 3 down to 0.5 to 1.5.
  spreadMinMax = aim ? defaultSpreadRange * spreadAimMultiplier : defaultSpreadRange;
  const Vector3 pos = transform().localPosition();
  // With AimSmooth at 10 and a frame of 0.016, the smooth form covers 16 percent of the remaining
  // distance, while the other moves a fixed 0.16 units.
  transform().SetLocalPosition(useSmooth ? Vec3::Lerp(pos, targetPos, dt * AimSmooth)
                                         : Vec3::MoveTowards(pos, targetPos, dt * AimSmooth));
  if (Camera* c = camera_.get()) {
    IPlayerMotion* m = Motion();
    const float runFov = m ? m->RunFov() : 0.f;
    c->fieldOfView = Mathf::Lerp(c->fieldOfView, targetZoom + runFov, dt * AimSmooth * (useSmooth ? 3.f : 1.f));
    currentZoom = c->fieldOfView;
  }
}

void qn_Gun::StateStep() {
  // The order sets the priority: firing beats aiming, and reloading beats running. A weapon that
  // counts as firing during a reload is reported as reloading.
  if (isFiring && !isReloading) FPState = isAiming ? PlayerFPState::FireAiming : PlayerFPState::Firing;
  else if (!isFiring && isAiming) FPState = isReloading ? PlayerFPState::Reloading : PlayerFPState::Aiming;
  else if (isReloading) FPState = PlayerFPState::Reloading;
  else if (isRunning()) FPState = PlayerFPState::Running;
  else FPState = PlayerFPState::Idle;
  if (qn_PlayerNetwork* sync = PlayerSync()) sync->FPState = FPState;
}

// --- fire mode -------------------------------------------------------------------------

void qn_Gun::ToggleFireMode() {
  // The mode is the type itself, so the next press takes a different branch in FireByType.
  Info.Type = NextFireMode(Info.Type, CanAuto, CanSemi, CanSingle);
  if (qn_AmmoHud* hud = qn_AmmoHud::Instance()) hud->SetFireMode(FireModeText(Info.Type));
  if (qn_GunManager* m = Manager()) m->PlaySound(0);
}

// --- ammunition and reloads ---------------------------------------------------------------

void qn_Gun::RefreshHud() {
  if (qn_AmmoHud* hud = qn_AmmoHud::Instance()) hud->SetAmmo(bulletsLeft, numberOfClips);
}

// Does not check the reload gate; callers do that where it matters. A second call while the
// routine runs is ignored.
void qn_Gun::Reload(float delay) {
  if (reloadHandle_.running()) return;
  reloadHandle_ = StartCoroutine("Reload", ReloadRoutine(delay));
}

Routine qn_Gun::ReloadRoutine(float delay) {
  CanFire = false;
  isAiming = false;
  // A round-by-round reload outlives its routine, so the handle alone cannot show that one is
  // still going on.
  if (isReloading) co_return;
  co_await WaitForSeconds{delay};
  // inReloadMode lets an interrupted reload finish even when its magazine was the last one and the
  // reserve now reads zero. With nothing to load, the routine drops through and reopens firing.
  if (numberOfClips > 0 || inReloadMode) {
    isReloading = true;
    qn_WeaponAnimation* anim = WeaponAnimation();
    const int missing = std::max(0, bulletsPerClip - bulletsLeft);
    if (reloadPer == ReloadPer::Bullet && anim) {
      // Rounds with rounds: a Clips reserve counts magazines, and one full
      // magazine pays for the rounds the reload inserts.
      const int rounds = AmmoType == AmmunitionType::Clips ? missing : std::min(numberOfClips, missing);
      // With 3 of 8 rounds loaded and a reserve of 4, Bullets mode asks for 4 and Clips mode for
      // 5. The routine ends here with isReloading set and firing closed; FinishReload resets both.
      anim->SplitReload(Info.ReloadTime, rounds);
      co_return;
    }
    if (anim) anim->Reload(Info.ReloadTime);
    if (!SoundReloadByAnim) StartCoroutine("ReloadSounds", ReloadSoundSchedule());
    // The magazine is paid for at the start, and a resumed reload skips the payment.
    if (AmmoType == AmmunitionType::Clips && !inReloadMode) numberOfClips -= 1;
    inReloadMode = true;  // a holster from here resumes without paying again
    if (Info.Type == GunType::Grenade) ShowLauncherObjects(true);
    if (Info.ReloadTime > 0.f) co_await WaitForSeconds{Info.ReloadTime};
    if (AmmoType == AmmunitionType::Bullets) {
      // Rounds move after the wait, so an interrupted reload costs none. With 10 of 30 loaded and
      // 12 in reserve, 12 move, leaving 22 loaded and none in reserve.
      const int n = std::min(numberOfClips, std::max(0, bulletsPerClip - bulletsLeft));
      numberOfClips -= n;
      bulletsLeft += n;
    } else {
      // A new magazine replaces the old one, so rounds left in the old one are not returned to the
      // reserve.
      bulletsLeft = bulletsPerClip;
    }
  }
  RefreshHud();
  CanAim = true;
  isReloading = false;
  CanFire = true;
  inReloadMode = false;
}

Routine qn_Gun::ReloadSoundSchedule() {
  // With all three sounds set and a ReloadTime of 3, a magazine reload plays them at 0, 1 and 2
  // seconds, and the head animation resets at 2.65.
  const float t = Info.ReloadTime / 3.f;
  qn_GunManager* m = Manager();
  AudioSource* src = ShotSource();
  if (src && !ReloadSound.empty()) src->PlayOneShot(ReloadSound);
  if (m) m->HeadAnimation(1, 1.f);
  if (!ReloadSound2.empty()) {
    if (Info.Type == GunType::Shotgun) {
      // Counted before the first wait, while the magazine still shows what is missing. Five
      // missing shells in a 3-second reload sound 0.225 seconds apart.
      const int count = std::max(1, bulletsPerClip - bulletsLeft);
      for (int i = 0; i < count; ++i) {
        co_await WaitForSeconds{t / static_cast<float>(count) + 0.025f};
        if (src) src->PlayOneShot(ReloadSound2);
      }
    } else {
      co_await WaitForSeconds{t};
      if (src) src->PlayOneShot(ReloadSound2);
    }
  }
  if (!ReloadSound3.empty()) {
    co_await WaitForSeconds{t};
    if (src) src->PlayOneShot(ReloadSound3);
    if (m) m->HeadAnimation(2, 1.f);
  }
  co_await WaitForSeconds{0.65f};
  if (m) m->HeadAnimation(0, 1.f);
}

void qn_Gun::PlayReloadAudio(int part) {
  if (SoundReloadByAnim) return;
  const std::string* clip = part == 0 ? &ReloadSound : part == 1 ? &ReloadSound2 : &ReloadSound3;
  if (AudioSource* src = ShotSource(); src && !clip->empty()) src->PlayOneShot(*clip);
}

// Nothing is clamped here, so the caller must not add more than the reserve and the magazine
// allow. In Clips mode the reserve is left alone until FinishReload.
void qn_Gun::AddBullet(int bullet) {
  if (AmmoType == AmmunitionType::Bullets) numberOfClips -= bullet;
  bulletsLeft += bullet;
  RefreshHud();
}

void qn_Gun::FinishReload() {
  // Clips mode pays one magazine for the whole round-by-round reload, however many rounds went in.
  if (AmmoType == AmmunitionType::Clips) numberOfClips = std::max(0, numberOfClips - 1);
  CanAim = true;
  CanFire = true;
  isReloading = false;
  inReloadMode = false;
}

void qn_Gun::OnPickUpAmmo(int bullets, int t_clips, int projectiles) {
  if (Info.Type == GunType::Knife) return;
  if (AmmoType == AmmunitionType::Bullets) {
    std::string notice;
    if (Info.Type == GunType::Grenade) {
      numberOfClips += projectiles;
      notice = Text::Format("+{0} {1}", projectiles, Info.Name);
    } else {
      // Picking up 20 bullets and 2 magazines of 30 adds 80 rounds; this mode has no upper limit.
      const int rounds = bullets + t_clips * bulletsPerClip;
      numberOfClips += rounds;
      notice = Text::Format("+{0} {1} Bullets", rounds, Info.Name);
    }
    if (qn_AmmoHud* hud = qn_AmmoHud::Instance()) hud->Notify(notice);
  } else if (numberOfClips < maxNumberOfClips) {
    // Loose bullets and projectiles are ignored in this mode. With 9 magazines, a cap of 10 and 3
    // picked up, the reserve stops at 10.
    numberOfClips = std::min(maxNumberOfClips, numberOfClips + t_clips);
  }
  RefreshHud();
}

void qn_Gun::ShowLauncherObjects(bool show) {
  for (auto& r : OnAmmoLauncher)
    if (GameObject* go = r.get()) go->SetActive(show);
}

// --- knife ---------------------------------------------------------------------------------

Routine qn_Gun::KnifeLock() {
  // Keeps FireByType from starting another swing for half a second, even if FireRate is shorter.
  co_await WaitForSeconds{0.5f};
  isFiring = false;
  alreadyKnife = false;
}

void qn_Gun::KnifeHit() {
  Transform* cam = PlayerCamera();
  if (!cam) return;
  RaycastHit hit;
  // The knife's reach is Info.Range, measured from the camera along its view, not from the blade.
  if (!Physics::Raycast(cam->position(), cam->forward(), hit, static_cast<float>(Info.Range), AimMask(),
                        QueryTriggerInteraction::Ignore))
    return;
  GameObject* go = hit.gameObject();
  if (!go) return;
  NetworkClient& c = MatchNet::Client();
  if (go->CompareTag("BodyPart")) {
    if (auto* part = go->GetComponent<qn_BodyPart>()) {
      qn_GameManager* gm = qn_GameManager::Instance();
      part->GetDamage(static_cast<float>(Damage()), c.nickName(), DamageCause::Player, transform().position(), GunID,
                      gm ? &gm->LocalActor : nullptr);
    }
  } else if (go->CompareTag("AI")) {
    // A bot is hurt through its hit box, as bullets hurt it.
    if (auto* target = go->GetComponent<IKeltDamageable>()) {
      DamageData d;
      d.Damage = Damage();
      d.From = c.nickName();
      d.Cause = DamageCause::Player;
      // Despite the field's name this is the weapon's position in the world, not a unit direction.
      d.Direction = transform().position();
      d.GunID = GunID;
      d.Actor = c.localActorNumber();
      d.ActorViewID = qn_GameManager::LocalPlayerViewID();
      if (qn_GameManager* gm = qn_GameManager::Instance()) d.KeltActor = gm->LocalActor;
      target->ReceiveDamage(d);
    }
    if (qn_ObjectPooling* pool = qn_ObjectPooling::Instance())
      pool->Instantiate("blood", hit.point, Quat::FromToRotation(Vec3::up, hit.normal));
  }
}

// The hit is resolved at once, before the animation plays. Returns the animation's length in
// seconds, or 0 without one, which FastKnifeFire uses as its wait. Pacing is the caller's duty, as
// nothing here tests nextFireTime.
float qn_Gun::Knife_Fire(bool quickFire) {
  alreadyKnife = true;
  isFiring = true;
  StartCoroutine("KnifeLock", KnifeLock());
  KnifeHit();
  qn_WeaponAnimation* anim = WeaponAnimation();
  const float d = anim ? anim->KnifeFire(quickFire) : 0.f;
  if (qn_PlayerNetwork* sync = PlayerSync()) sync->IsFire(GunType::Knife, Vec3::zero);
  PlayFireAudio();
  nextFireTime += Info.FireRate;
  ++shots_;
  DoRecoil();
  Shake();
  if (qn_CrosshairHud* c = qn_CrosshairHud::Instance()) c->OnFire();
  isFiring = false;
  return d;
}

Routine qn_Gun::FastKnifeFire(std::function<void()> callback) {
  const float d = Knife_Fire(true);
  if (d > 0.f) co_await WaitForSeconds{d};
  // The callback runs before the weapon is switched off. OnDisable then clears alreadyKnife, even
  // if KnifeLock has not finished.
  if (callback) callback();
  gameObject().SetActive(false);
}

// --- grenades ------------------------------------------------------------------------------

void qn_Gun::GrenadeFire(bool fastFire) {
  const double now = Time::time();
  // A throw sets nextFireTime one interval ahead, and a further interval must pass after that.
  // With a FireRate of 1, a throw at 10 allows the next at 12.
  if (grenadeFired || now - nextFireTime < Info.FireRate) return;
  // An empty hand reloads instead of throwing. A fast throw skips this, because FastGrenadeFire
  // tops up from the reserve itself.
  if (!fastFire && bulletsLeft <= 0 && numberOfClips > 0) {
    Reload(1.f);
    return;
  }
  if (bulletsLeft <= 0) return;
  grenadeFired = true;
  isFiring = true;
  // Nothing is released on this path; grenadeFired stays set until FireOneProjectile or OnDisable
  // clears it.
  if (ThrowByAnimation) {
    nextFireTime = now + Info.FireRate;
    if (qn_WeaponAnimation* anim = WeaponAnimation()) anim->FireGrenade(fastFire);
    return;
  }
  StartCoroutine("ThrowGrenade", ThrowGrenade(fastFire, true));
}

Routine qn_Gun::ThrowGrenade(bool fastFire, bool useDelay) {
  float t = 0.f;
  qn_WeaponAnimation* anim = WeaponAnimation();
  if (useDelay) {
    nextFireTime = Time::time() + Info.FireRate;
    t = anim ? anim->FireGrenade(fastFire) : 0.f;
    // A fast throw has to be drawn first: a DelayFire of 0.85 and a draw of 0.5 make a wait of
    // 1.35 seconds.
    const float wait = DelayFire + (fastFire && anim ? anim->GetDrawLenght() : 0.f);
    if (wait > 0.f) co_await WaitForSeconds{wait};
  }
  // Drawn once and given both to the local projectile and to the network report, so both start
  // with the same spin.
  const Vector3 angular = Random::onUnitSphere() * 10.f;
  FireOneProjectile(angular);
  bulletsLeft -= 1;
  ++shots_;
  RefreshHud();
  DoRecoil();
  Transform* muzzle = muzzlePoint.get();
  const Vector3 position = muzzle ? muzzle->position() : transform().position();
  const Quaternion rotation = transform().parent() ? transform().parent()->rotation() : transform().rotation();
  if (qn_PlayerNetwork* sync = PlayerSync()) sync->IsFireGrenade(spread, position, rotation, angular);
  PlayFireAudio();
  isFiring = false;
  if (bulletsLeft <= 0) ShowLauncherObjects(false);
  // After a fast throw FastGrenadeFire handles the refill and puts the weapon away, so no reload
  // may start here.
  if (fastFire || !AutoReload) co_return;
  // Waits out the rest of the throw animation: at 1.5 seconds long with a release at 0.85, 0.65
  // remain.
  if (useDelay && t > DelayFire) co_await WaitForSeconds{t - DelayFire};
  if (bulletsLeft <= 0) {
    if (numberOfClips > 0) Reload(0.f);
    else if (qn_GunManager* m = Manager()) m->OnReturnWeapon();
  }
}

void qn_Gun::FireOneProjectile(const Vector3& angular) {
  RefreshBulletSettings();
  Transform* muzzle = muzzlePoint.get();
  const Vector3 position = muzzle ? muzzle->position() : transform().position();
  const Quaternion rotation = transform().parent() ? transform().parent()->rotation() : transform().rotation();
  if (!grenade.empty()) {
    if (GameObject* go = Kelt::Instantiate(grenade, position, rotation)) {
      if (auto* rb = go->GetComponent<Rigidbody>()) rb->SetAngularVelocity(angular);
      if (auto* p = go->GetComponent<qn_Projectile>()) p->SetUp(BulletSettings);
    }
  }
  // Cleared even when no projectile could be made; otherwise GrenadeFire would stay blocked and
  // FastGrenadeFire would keep waiting.
  grenadeFired = false;
}

Routine qn_Gun::FastGrenadeFire(std::function<void()> callback) {
  // If the throw is refused, grenadeFired stays false and the routine still goes on to the
  // callback and the switch-off.
  GrenadeFire(true);
  qn_WeaponAnimation* anim = WeaponAnimation();
  const float wait = anim ? anim->GetFirePlusDrawLenght() : 0.f;
  if (wait > 0.f) co_await WaitForSeconds{wait};
  // Never put the grenade away before it has left the hand.
  while (grenadeFired && gameObject().activeInHierarchy()) co_await NextFrame{};
  // Moves one grenade straight from the reserve into the hand, without a reload animation, so the
  // next draw finds it loaded.
  if (numberOfClips > 0 && bulletsLeft <= 0) {
    numberOfClips -= 1;
    bulletsLeft += 1;
    RefreshHud();
  }
  if (callback) callback();
  // This also stops the routine now running, so no wait may be added after it; the switch-off
  // still happens in the same step.
  StopAllCoroutines();
  gameObject().SetActive(false);
}

}  // namespace Kelt

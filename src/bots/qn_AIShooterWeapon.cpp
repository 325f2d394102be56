/*
 * Runs a bot's gun as two halves joined by RPCs. On the master, Fire checks the agent's state and
 * the attackTime clock, then launches a pooled bullet or starts ThrowGrenade, and sends the muzzle
 * and target, or the throw's velocity, to the other members. Their Rpc handlers accept calls from
 * the master only and replay the effects with network set. WeaponID ties the halves together:
 * until SetWeapon has run, Weapon() is null and neither Fire nor RpcFire does anything. Fire,
 * Reload and ThrowGrenade share canFire, bullets and attackTime to hold back the next shot.
 */
#include "bots/qn_AIShooterWeapon.h"

#include "bots/bot_seams.h"
#include "bots/qn_AIShooterAgent.h"
#include "core/game_data.h"
#include "core/net_call.h"
#include "core/network_callbacks.h"
#include "hud/qn_MiniMapItem.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/random.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"
#include "match/match_net.h"
#include "weapons/qn_Bullet.h"
#include "weapons/qn_ObjectPooling.h"
#include "weapons/qn_Projectile.h"

#include <algorithm>
#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AIShooterWeapon);

namespace {
constexpr float kMaxShotCoordinate = 100000.f;  // metres, any axis of a replayed shot
constexpr float kMaxVelocity = 1000.f;      // m/s, any axis of a replayed throw
constexpr float kLaunchSpeed = 15.f;        // m/s of the grenade's arc
constexpr float kMiniMapFlash = 0.25f;      // seconds the minimap shows a shooting bot

// Two points closer than 0.1 mm (squared length 1e-8) give no usable direction, so the caller's
// fallback rotation is kept.
Quaternion Facing(const Vector3& from, const Vector3& to, const Quaternion& fallback) {
  const Vector3 d = to - from;
  return Vec3::SqrMagnitude(d) > 1e-8f ? Quat::LookRotation(d) : fallback;
}
}  // namespace

// The reference is valid in every case: an empty catalogue yields a static blank entry, and with
// five guns a GunID of 7 yields entry 0.
const qn_GunInfo& qn_AIShooterWeapon::AIWeapon::Info() const {
  const qn_GameData& gd = qn_GameData::Instance();
  static const qn_GunInfo none;
  if (gd.AllWeapons.empty()) return none;
  if (GunID < 0 || GunID >= static_cast<int>(gd.AllWeapons.size())) return gd.AllWeapons.front();
  return gd.AllWeapons[static_cast<size_t>(GunID)];
}

Transform& qn_AIShooterWeapon::FirePoint() const {
  if (const AIWeapon* w = Weapon())
    if (Transform* t = w->FirePoint.get()) return *t;
  return transform();
}

// --- lifecycle ----------------------------------------------------------------

void qn_AIShooterWeapon::Awake() {
  agent_ = GetComponent<qn_AIShooterAgent>();
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcSyncAIWeapon), [this](NetArgs a, const NetMessageInfo& i) { RpcSyncAIWeapon(a, i); });
    v->AddRpc(std::string(kRpcFire), [this](NetArgs a, const NetMessageInfo& i) { RpcFire(a, i); });
    v->AddRpc(std::string(kRpcReload), [this](NetArgs a, const NetMessageInfo& i) { RpcReload(a, i); });
    v->AddRpc(std::string(kRpcFireGrenade), [this](NetArgs a, const NetMessageInfo& i) { RpcFireGrenade(a, i); });
  }
}

// Only the master draws a gun, otherwise each member would show a different one. The rest keep
// WeaponID at -1 until SyncAIWeapon arrives.
void qn_AIShooterWeapon::Start() {
  attackTime = static_cast<float>(Time::time());
  if (!MatchNet::IsMaster() || m_AIWeapons.empty()) return;
  const int index = Random::Range(0, static_cast<int>(m_AIWeapons.size()));
  SetWeapon(index);
  if (NetworkView* v = networkView()) v->RPC(kRpcSyncAIWeapon, RpcTarget::Others, {NetValue(int32_t{index})});
}

// The subscribed_ flag pairs each Add with one Remove, so a repeated enable cannot make the
// handler run twice per joining player.
void qn_AIShooterWeapon::OnEnable() {
  if (subscribed_) return;
  subscribed_ = true;
  qn_NetworkCallbacks::PlayerEnteredRoom().Add<&qn_AIShooterWeapon::OnPlayerEntered>(this);
}

void qn_AIShooterWeapon::OnDisable() {
  if (!subscribed_) return;
  subscribed_ = false;
  qn_NetworkCallbacks::PlayerEnteredRoom().Remove<&qn_AIShooterWeapon::OnPlayerEntered>(this);
}

// A late joiner missed the message sent in Start, so the master repeats the current index to that
// player alone.
void qn_AIShooterWeapon::OnPlayerEntered(const NetPlayer& player) {
  if (!MatchNet::IsMaster() || WeaponID < 0) return;
  if (NetworkView* v = networkView()) v->RPC(kRpcSyncAIWeapon, player.actorNumber, {NetValue(int32_t{WeaponID})});
}

// An index outside the list leaves the current gun untouched. Otherwise all models are hidden
// before the chosen one is shown, and the magazine starts full.
void qn_AIShooterWeapon::SetWeapon(int index) {
  if (index < 0 || index >= static_cast<int>(m_AIWeapons.size())) return;
  WeaponID = index;
  for (AIWeapon& w : m_AIWeapons)
    if (GameObject* go = w.WeaponObject.get()) go->SetActive(false);
  const AIWeapon& w = m_AIWeapons[static_cast<size_t>(index)];
  if (GameObject* go = w.WeaponObject.get()) go->SetActive(true);
  bullets = w.Bullets;
  if (qn_AIShooterAgent* a = agent_.get())
    if (Animator* anim = a->animator()) anim->SetInteger("GunType", static_cast<int>(w.Info().Type));
}

void qn_AIShooterWeapon::RpcSyncAIWeapon(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcSyncAIWeapon, args, info);
  if (!call.FromMaster()) return;
  // The upper bound is held at 0 for an empty gun list, since size - 1 would give the range 0 to
  // -1. SetWeapon then rejects index 0 itself.
  const int32_t index = call.Int("index", 0, std::max(0, static_cast<int>(m_AIWeapons.size()) - 1));
  if (!call.Decoded()) return;
  SetWeapon(index);
}

// Stopping the coroutines also cuts a throw short: within its first 0.2 seconds no grenade has
// been spawned and Grenades has not been reduced.
void qn_AIShooterWeapon::OnDeath() {
  StopAllCoroutines();
  CancelInvoke();
}

// --- firing -------------------------------------------------------------------

void qn_AIShooterWeapon::Fire(FireReason fireReason) {
  qn_AIShooterAgent* agent = agent_.get();
  if (!canFire || !agent || agent->ObstacleBetweenTarget) return;
  // A target nearer than 10 metres turns any reason into Forced, which skips the playerInFront
  // test and the slower OnMove interval. The obstacle test above still applies.
  if (ForceFireWhenTargetClose && agent->CachedTargetDistance < 10.f) fireReason = FireReason::Forced;
  else if (fireReason == FireReason::Normal && !agent->playerInFront) return;
  const AIWeapon* w = Weapon();
  if (!w) return;
  // A dead target is recognised by "(die)" in its object's name. The target is cleared here at
  // once and the reset is sent to all, so no shot is spent on a body.
  if (Transform* t = agent->Target.get(); t && t->gameObject().name().find("(die)") != std::string::npos) {
    agent->Target = nullptr;
    if (NetworkView* v = networkView()) v->RPC(qn_AIShooterAgent::kRpcResetTarget, RpcTarget::All);
    return;
  }
  const float now = static_cast<float>(Time::time());
  if (now < attackTime) return;
  // A throw needs a grenade left, enough distance and at least six shots since the last pause. The
  // draw then passes for 176 to 199, which is 24 of 200 values or 12 percent.
  if (Grenades >= 1 && agent->CachedTargetDistance >= MinumumDistanceForGranades && FollowingShoots >= 6 &&
      Random::Range(0, 200) >= 176) {
    StartCoroutine("ThrowGrenade", ThrowGrenade(false, Vec3::zero, Vec3::zero));
    attackTime = now + 3.3f;
    return;
  }
  Animator* anim = agent->animator();
  if (anim) anim->SetInteger("UpperState", 1);
  // Shooting on the move is slower: with an AttackRate of 3 the next shot comes 6 to 15 seconds
  // later instead of 3.
  const float interval =
      fireReason == FireReason::OnMove ? Random::Range(2.f * w->AttackRate, 5.f * w->AttackRate) : w->AttackRate;
  attackTime = now + interval;

  const Vector3 target = agent->TargetPosition();
  Transform& muzzle = FirePoint();
  qn_ObjectPooling* pool = qn_ObjectPooling::Instance();
  GameObject* go = pool ? pool->Instantiate(w->BulletName, muzzle.position(), transform().root().rotation()) : nullptr;
  qn_Bullet* bullet = go ? go->GetComponent<qn_Bullet>() : nullptr;
  // Without a pooled bullet the sound, ammunition count and RPC still go ahead. The flag keeps the
  // warning from repeating on every shot.
  if (!bullet) {
    if (!poolMissingLogged_) Debug::LogWarning("The bot's bullet \"" + w->BulletName + "\" is not in the pool: no shot");
    poolMissingLogged_ = true;
  } else {
    go->transform().SetRotation(Facing(muzzle.position(), target, go->transform().rotation()));
    // The shared record must be filled before SetUp, because the bullet takes its own copy and the
    // next shot overwrites this one.
    FillShot(*w, false, w->Damage, 300.f);
    bullet->SetUp(m_BulletData);
    bullet->AISetUp(agent->AIName(), m_BulletData.ActorViewID, agent->AITeam);
  }
  PlayShot(*w);
  --bullets;
  ++FollowingShoots;
  if (NetworkView* v = networkView()) v->RPC(kRpcFire, RpcTarget::Others, {NetValue(muzzle.position()), NetValue(target)});
  ShowMiniMapItem();
  // canFire stays false until Reload finishes, so an empty magazine cannot go on counting below
  // zero.
  if (bullets < 1) {
    canFire = false;
    // After more than five shots in a row, a draw of 13 or 14 out of 0 to 14 ends the burst. The
    // count restarts and up to 5 seconds are added to the interval already set.
    StartCoroutine("Reload", Reload());
  } else if (FollowingShoots > 5 && Random::Range(0, 15) > 12) {
    FollowingShoots = 0;
    attackTime += Random::Range(0.01f, 5.f);
  }
  isFiring = true;
}

// Serves both the master's shots and the replays; network and damage tell them apart. Position is
// the bot's own position, not the muzzle's, because the hit direction is derived from it.
void qn_AIShooterWeapon::FillShot(const AIWeapon& w, bool network, float damage, float speed) {
  m_BulletData.Damage = damage;
  m_BulletData.isNetwork = network;
  m_BulletData.Position = transform().position();
  m_BulletData.WeaponID = w.GunID;
  m_BulletData.Spread = 2.f;
  m_BulletData.MaxSpread = 3.f;
  m_BulletData.Speed = speed;
  m_BulletData.LifeTime = 10.f;
  // Assigned, not rebuilt: the name's buffer is reused from shot to shot.
  m_BulletData.WeaponName.assign(w.Info().Name);
  const NetworkView* v = networkView();
  m_BulletData.ActorViewID = v ? v->viewID : 0;
  if (qn_AIShooterAgent* a = agent_.get()) {
    // The bot's existing record is preferred; one is built on the spot only when there is none, so
    // a shot always names its shooter.
    if (KeltPlayer* rec = a->BotKeltActor()) m_BulletData.KeltActor = *rec;
    else m_BulletData.KeltActor = a->BuildPlayer(!a->death);
  }
}

void qn_AIShooterWeapon::PlayShot(const AIWeapon& w) {
  if (AudioSource* src = FireSource.get(); src && src->enabled()) {
    src->pitch = Random::Range(0.85f, 1.1f);
    if (!w.FireAudio.empty()) src->PlayOneShot(w.FireAudio);
  }
  if (ParticleSystem* flash = w.MuzzleFlash.get()) flash->Play();
}

void qn_AIShooterWeapon::RpcFire(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcFire, args, info);
  if (!call.FromMaster()) return;
  const Vector3 pos = call.Vec3("position", kMaxShotCoordinate);
  const Vector3 look = call.Vec3("look", kMaxShotCoordinate);
  if (!call.Decoded()) return;
  const AIWeapon* w = Weapon();
  if (!w) return;
  if (qn_AIShooterAgent* a = agent_.get())
    if (Animator* anim = a->animator()) anim->SetInteger("UpperState", 1);
  if (qn_ObjectPooling* pool = qn_ObjectPooling::Instance())
    if (GameObject* go = pool->Instantiate("bullet", pos, Facing(pos, look, transform().rotation())))
      if (qn_Bullet* bullet = go->GetComponent<qn_Bullet>()) {
        // Zero damage and the network mark make this bullet an effect only, since hits are decided
        // by the master's bullet.
        FillShot(*w, true, 0.f, 200.f);
        bullet->SetUp(m_BulletData);
      }
  PlayShot(*w);
  ShowMiniMapItem();
}

// --- reload ---------------------------------------------------------------------

float qn_AIShooterWeapon::ReloadSoundsLength() const {
  const AIWeapon* w = Weapon();
  return w ? ReloadSoundGap * static_cast<float>(w->ReloadAudio.size()) : 0.f;
}

// Takes 0.25 seconds plus one ReloadSoundGap per clip: two clips at 0.5 give 1.25 seconds. A gun
// without clips is ready after the first wait. The magazine is refilled only at the end.
Routine qn_AIShooterWeapon::Reload() {
  if (NetworkView* v = networkView()) v->RPC(kRpcReload, RpcTarget::Others);
  co_await WaitForSeconds{0.25f};
  qn_AIShooterAgent* a = agent_.get();
  Animator* anim = a ? a->animator() : nullptr;
  if (anim) anim->SetInteger("UpperState", 2);
  if (const AIWeapon* w = Weapon()) {
    for (const std::string& clip : w->ReloadAudio) {
      if (AudioSource* src = FireSource.get()) src->PlayOneShot(clip);
      co_await WaitForSeconds{ReloadSoundGap};
    }
  }
  if (anim) anim->SetInteger("UpperState", 0);
  canFire = true;
  if (const AIWeapon* w = Weapon()) bullets = w->Bullets;
}

// Plays the animation and clips of Reload but leaves canFire and bullets alone, and sends nothing,
// so a replay cannot trigger another.
Routine qn_AIShooterWeapon::RemoteReload() {
  qn_AIShooterAgent* a = agent_.get();
  Animator* anim = a ? a->animator() : nullptr;
  if (anim) anim->SetInteger("UpperState", 2);
  if (const AIWeapon* w = Weapon()) {
    for (const std::string& clip : w->ReloadAudio) {
      if (AudioSource* src = FireSource.get()) src->PlayOneShot(clip);
      co_await WaitForSeconds{ReloadSoundGap};
    }
  }
  if (anim) anim->SetInteger("UpperState", 0);
}

void qn_AIShooterWeapon::RpcReload(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcReload, args, info);
  if (!call.FromMaster()) return;
  if (!call.Decoded()) return;
  StartCoroutine("RemoteReload", RemoteReload());
}

// --- grenades ---------------------------------------------------------------------

Vector3 qn_AIShooterWeapon::GetVelocity(const Vector3& target) const {
  const Vector3 d = target - transform().position();
  const Vector3 g = Physics::gravity();
  const float a = Vec3::SqrMagnitude(g);
  const float b = Vec3::Dot(d, g) + kLaunchSpeed * kLaunchSpeed;
  const float disc = b * b - a * Vec3::SqrMagnitude(d);
  if (disc >= 0.f && a > 0.f) {
    const float T = std::sqrt(2.f * (b + std::sqrt(disc)) / a);
    return d / T - g * T / 2.f;
  }
  // A negative disc means the target is out of reach at this speed, for example a level one beyond
  // about 22.9 metres. The grenade is then lobbed toward it at 15 m/s level and 10.5 m/s up, or
  // along forward when the target is straight above or below.
  Vector3 flat(d.x, 0.f, d.z);
  flat = Vec3::SqrMagnitude(flat) > 1e-8f ? Vec3::Normalized(flat) : Vec3::forward;
  flat.y = 0.7f;
  return flat * kLaunchSpeed;
}

// With network false the velocity and forward arguments are ignored and worked out after the wait,
// from where the target is by then. With network true they are the master's values and are used as
// received.
Routine qn_AIShooterWeapon::ThrowGrenade(bool network, Vector3 velocity, Vector3 forward) {
  qn_AIShooterAgent* a = agent_.get();
  if (Animator* anim = a ? a->animator() : nullptr) {
    anim->SetInteger("UpperState", 2);
    anim->Play("FireGrenade", 1, 0.f);
  }
  if (const AIWeapon* w = Weapon()) attackTime = static_cast<float>(Time::time()) + w->AttackRate;
  co_await WaitForSeconds{0.2f};
  // The agent is fetched again because it may have gone during the wait.
  a = agent_.get();
  if (!a || Grenade.empty()) co_return;
  Transform* hand = GrenadeFirePoint.get();
  const Vector3 at = hand ? hand->position() : transform().position() + Vec3::up * 1.5f;
  GameObject* go = Instantiate(Grenade, at, transform().root().rotation());
  if (!go) co_return;
  // The grenade's own record: the bullets already flying keep theirs.
  BulletData shot;
  shot.Damage = 100.f;
  shot.isNetwork = network;
  shot.Position = transform().position();
  shot.WeaponID = 3;
  shot.Spread = 2.f;
  shot.MaxSpread = 3.f;
  shot.Speed = GrenadeSpeed;
  shot.LifeTime = 5.f;
  shot.WeaponName = "Grenade";
  const NetworkView* v = networkView();
  shot.ActorViewID = v ? v->viewID : 0;
  if (KeltPlayer* rec = a->BotKeltActor()) shot.KeltActor = *rec;
  else shot.KeltActor = a->BuildPlayer(!a->death);
  qn_Projectile* projectile = go->GetComponent<qn_Projectile>();
  if (projectile) {
    projectile->SetUp(shot);
    projectile->AISetUp(shot.ActorViewID, a->AITeam, a->AIName());
  }
  Rigidbody* rb = go->GetComponent<Rigidbody>();
  if (!network) {
    const Vector3 target = a->TargetPosition();
    velocity = GetVelocity(target);
    forward = target - go->transform().position();
    // Counted only once the grenade exists, so a failed Instantiate costs nothing and is not
    // announced to the others.
    --Grenades;
    if (NetworkView* view = networkView())
      view->RPC(kRpcFireGrenade, RpcTarget::Others, {NetValue(velocity), NetValue(forward)});
  }
  if (rb) {
    rb->SetVelocity(velocity);
    rb->AddRelativeTorque(Vector3(-5500.f, 0.f, 0.f));
  }
  if (Vec3::SqrMagnitude(forward) > 1e-8f) go->transform().SetForward(forward);
  ShowMiniMapItem();
}

void qn_AIShooterWeapon::RpcFireGrenade(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcFireGrenade, args, info);
  if (!call.FromMaster()) return;
  const Vector3 velocity = call.Vec3("velocity", kMaxVelocity);
  const Vector3 forward = call.Vec3("forward", kMaxShotCoordinate);
  if (!call.Decoded()) return;
  StartCoroutine("ThrowGrenade", ThrowGrenade(true, velocity, forward));
}

// --- minimap ---------------------------------------------------------------------

void qn_AIShooterWeapon::ShowMiniMapItem() {
  qn_AIShooterAgent* a = agent_.get();
  if (!a || a->isTeamMate()) return;
  if (BotSeams::ActiveAUVs() != 0) return;
  qn_MiniMapItem* item = GetComponentInChildren<qn_MiniMapItem>(true);
  if (!item) return;
  // Cancelling the pending hide lets each shot renew the flash: shots at 0 and 0.2 seconds keep
  // the item shown until 0.45, not 0.25.
  CancelInvoke("HideMiniMapItem");
  item->ShowItem();
  miniMapShown_ = true;
  Invoke("HideMiniMapItem", kMiniMapFlash, [this] { HideMiniMapItem(); });
}

void qn_AIShooterWeapon::HideMiniMapItem() {
  qn_MiniMapItem* item = GetComponentInChildren<qn_MiniMapItem>(true);
  if (!item) {
    Debug::Log("There is no item to disable.");
    return;
  }
  item->HideItem();
  miniMapShown_ = false;
}

}  // namespace Kelt

/*
 * Replays attacks as sound and, for shots and throws, a bullet or projectile flagged isNetwork;
 * custom shots go to the gun's plugin. Enabling the weapon runs SetUpType, which hands its gun
 * type to the body's animation and initialises that plugin. The replay methods then take sound,
 * speed and bullet name from LocalGun and leave early when it is missing. The weapon id, catalogue
 * entry, player component and audio source are looked up on first use and cached for later calls.
 */
#include "player/qn_NetworkGun.h"

#include "core/game_data.h"
#include "match/qn_GameManager.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/physics/physics.h"
#include "player/qn_PlayerAnimations.h"
#include "player/qn_PlayerNetwork.h"
#include "weapons/qn_Bullet.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_ObjectPooling.h"
#include "weapons/qn_Projectile.h"
#include "weapons/weapon_seams.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_NetworkGun);

void qn_NetworkGun::Awake() {
  Source().playOnAwake = false;
  if (!LocalGun) Debug::LogError("This tpv weapon: " + gameObject().name() + " has not been defined!");
}

void qn_NetworkGun::OnEnable() { SetUpType(); }

AudioSource& qn_NetworkGun::Source() {
  if (!source_) source_ = &AudioSource::On(gameObject());
  return *source_;
}

int qn_NetworkGun::GetWeaponID() {
  // The fallback 0 is returned without being stored, so a later call asks LocalGun again.
  if (WeaponID == -1) {
    if (qn_Gun* g = LocalGun.get()) WeaponID = g->GunID;
    else return 0;  // undefined weapon: catalogue entry 0
  }
  return WeaponID;
}

const qn_GunInfo& qn_NetworkGun::Info() {
  // The first entry found is kept, so WeaponID or LocalGun must be set before the first call;
  // later changes to them do not reach Info.
  if (!info_) info_ = qn_GameData::Instance().GetWeapon(GetWeaponID());
  static const qn_GunInfo kNone;  // empty catalogue (logged by the look-up)
  return info_ ? *info_ : kNone;
}

qn_PlayerNetwork* qn_NetworkGun::PlayerSync() {
  if (!sync_) sync_ = transform().root().gameObject().GetComponent<qn_PlayerNetwork>();
  return sync_.get();
}

void qn_NetworkGun::SetUpType() {
  qn_PlayerNetwork* sync = PlayerSync();
  if (qn_PlayerAnimations* anim = sync ? sync->m_PlayerAnimation.get() : nullptr) anim->SetNetworkWeapon(Info().Type, this);
  if (qn_Gun* g = LocalGun.get())
    if (IWeapon* plugin = g->Plugin()) plugin->Initialitate(*g);
}

void qn_NetworkGun::Fire(const Vector3& hitPoint) {
  qn_Gun* g = LocalGun.get();
  if (!g) return;
  ParticleSystem* flash = MuzzleFlash.get();
  if (flash) flash->Play();
  const Vector3 start = flash ? flash->transform().position() : transform().position();
  const Vector3 dir = hitPoint - start;
  // A look rotation needs a direction with some length. The limit applies to the squared length,
  // so a hit point within 0.0001 units of the start keeps the weapon's own rotation.
  const Quaternion rotation = Vec3::SqrMagnitude(dir) > 1e-8f ? Quat::LookRotation(dir) : transform().rotation();
  qn_ObjectPooling* pool = qn_ObjectPooling::Instance();
  GameObject* go = pool ? pool->Instantiate(g->BulletName, start, rotation) : nullptr;
  if (go) {
    // One data object serves every shot, so these fields are written anew each time. Spread is
    // zero because the rotation above already points at hitPoint.
    m_BulletData.Damage = 0.f;
    m_BulletData.ImpactForce = 0.f;
    m_BulletData.MaxSpread = 0.f;
    m_BulletData.Spread = 0.f;
    m_BulletData.Speed = g->bulletSpeed;
    m_BulletData.Position = transform().root().position();
    m_BulletData.WeaponID = GetWeaponID();
    m_BulletData.isNetwork = true;
    if (auto* b = go->GetComponent<qn_Bullet>()) b->SetUp(m_BulletData);
  }
  PlayLocalFireAudio();
}

void qn_NetworkGun::KnifeFire() { PlayLocalFireAudio(); }

void qn_NetworkGun::GrenadeFire(float spread, const Vector3& position, const Quaternion& rotation,
                                const Vector3& angular) {
  qn_Gun* g = LocalGun.get();
  if (!g || Bullet.empty()) return;
  GameObject* go = Instantiate(Bullet, position, rotation);
  if (!go) return;
  // Damage and impact force are not filled in here and keep BulletData's defaults, while the
  // spread is the value passed in with the throw.
  BulletData data;
  data.MaxSpread = g->spreadMinMax.y;
  data.Spread = spread;
  data.Speed = g->bulletSpeed;
  data.Position = transform().root().position();
  data.WeaponID = GetWeaponID();
  data.WeaponName = Info().Name;
  data.isNetwork = true;
  // The thrower's record: what the copy burns or blows up is credited to
  // the thrower, not to whoever watches the copy.
  if (qn_GameManager* gm = qn_GameManager::Instance())
    if (KeltPlayer* rec = gm->GetKeltPlayer(transform().root().gameObject().name())) data.KeltActor = *rec;
  if (auto* rb = go->GetComponent<Rigidbody>()) rb->SetAngularVelocity(angular);
  if (auto* p = go->GetComponent<qn_Projectile>()) p->SetUp(data);
  PlayLocalFireAudio();
}

bool qn_NetworkGun::FireCustomLogic(const NetTable& data) {
  qn_Gun* g = LocalGun.get();
  IWeapon* plugin = g ? g->Plugin() : nullptr;
  // False tells the caller that no plugin took the shot and nothing was replayed.
  if (!plugin) return false;
  plugin->TPFire(*this, data);
  return true;
}

void qn_NetworkGun::DesactiveGrenade(bool active) {
  // Despite the method's name, true shows the model and false hides it.
  if (GameObject* model = DesactiveOnOffAmmo.get()) model->SetActive(active);
}

void qn_NetworkGun::PlayLocalFireAudio() {
  qn_Gun* g = LocalGun.get();
  if (!g) return;
  AudioSource& s = Source();
  s.clip = g->FireSound;
  s.spread = Random::Range(1.f, 1.5f);
  s.Play();
}

}  // namespace Kelt

/*
 * Fires rounds for the local gun and replays those of other members, with both paths sharing
 * SpawnRound and the projectile's SetInfo. OnFireDown launches the round, updates the gun's
 * ammunition and effects, and sends the position and rotation. TPFire rebuilds a round from that
 * table with zero damage and the network flag set. The projectile carries its BulletData until the
 * first accepted contact, where it passes it to the explosion; the flag there decides whether
 * damage is dealt.
 */
#include "weapons/qn_GrenadeLauncher.h"

#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "player/qn_PlayerNetwork.h"
#include "platform/engine/log.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"
#include "weapons/qn_ExplosionDamage.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_ObjectPooling.h"
#include "weapons/qn_WeaponAnimation.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_GrenadeLauncher);
KELT_REGISTER_COMPONENT(qn_GrenadeLauncherProjectile);

namespace {
bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// A quaternion of almost no length has no direction, and normalizing it in TPFire would divide by
// nearly zero.
bool Finite(const Quaternion& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) &&
         glm::length(q) > 1e-4f;
}
}  // namespace

void qn_GrenadeLauncher::Initialitate(qn_Gun& gun) { FPWeapon.Set(&gun); }

// Returns null when the pool or gun is missing in pooled mode, or when no template is named in
// instanced mode; callers have to check.
GameObject* qn_GrenadeLauncher::SpawnRound(const Vector3& position, const Quaternion& rotation) {
  qn_Gun* gun = FPWeapon.get();
  if (bulletInstanceMethod == BulletInstanceMethod::Pooled) {
    qn_ObjectPooling* pool = qn_ObjectPooling::Instance();
    return pool && gun ? pool->Instantiate(gun->BulletName, position, rotation) : nullptr;
  }
  return BulletTemplate.empty() ? nullptr : Instantiate(BulletTemplate, position, rotation);
}

void qn_GrenadeLauncher::OnFireDown() {
  qn_Gun* gun = FPWeapon.get();
  if (!gun) return;
  const double now = Time::time();
  // nextFireTime holds the time of the last shot, not the next: with a FireRate of 1 and a shot at
  // 10.0 s, presses before 11.0 s are ignored.
  if (now - gun->nextFireTime < gun->Info.FireRate) return;
  gun->nextFireTime = now;
  Transform* muzzle = gun->muzzlePoint.get();
  const Vector3 position = muzzle ? muzzle->position() : gun->transform().position();
  Transform* cam = gun->PlayerCamera();
  const Quaternion rotation = cam ? cam->rotation() : gun->transform().rotation();
  if (GameObject* round = SpawnRound(position, rotation)) {
    // Has to come before SetInfo, which copies these settings into the round.
    gun->RefreshBulletSettings();
    if (auto* p = round->GetComponent<qn_GrenadeLauncherProjectile>()) {
      p->SetInfo(gun->BulletSettings);
      p->ExplosionRadius = explosionRadious;
    }
  }
  gun->PlayFireAudio();
  if (qn_WeaponAnimation* anim = gun->WeaponAnimation()) anim->AimFire();
  if (ParticleSystem* flash = gun->muzzleFlash.get()) flash->Play();
  gun->bulletsLeft -= 1;
  gun->DoRecoil();
  gun->RefreshHud();
  if (gun->bulletsLeft <= 0 && gun->numberOfClips > 0) StartCoroutine(ReloadLater(1.f));
  // The keys and value types have to match those TPFire looks up, or the receivers drop the shot.
  if (qn_PlayerNetwork* sync = gun->PlayerSync())
    sync->SyncCustomProjectile(NetTable{{"position", position}, {"rotation", rotation}});
}

Routine qn_GrenadeLauncher::ReloadLater(float seconds) {
  co_await WaitForSeconds{seconds};
  // The gun is fetched again because it may have gone during the wait.
  if (qn_Gun* gun = FPWeapon.get()) gun->Reload(0.f);
}

void qn_GrenadeLauncher::TPFire(Component& tpWeapon, const NetTable& data) {
  const Vector3* position = data.TryGet<Vector3>("position");
  const Quaternion* rotation = data.TryGet<Quaternion>("rotation");
  // The table comes from another member, so missing or non-finite values are refused before they
  // reach a transform.
  if (!position || !rotation || !Finite(*position) || !Finite(*rotation)) {
    Debug::LogWarning("RPCFireCustom without a finite position and rotation dropped");
    return;
  }
  GameObject* round = SpawnRound(*position, glm::normalize(*rotation));
  if (!round) return;
  qn_Gun* gun = FPWeapon.get();
  BulletData copy;
  copy.Damage = 0.f;
  copy.isNetwork = true;
  // The gun's own bullet speed is used, as the message carries none.
  copy.Speed = gun ? gun->bulletSpeed : 0.f;
  copy.Position = tpWeapon.transform().position();
  copy.WeaponID = gun ? gun->GunID : 0;
  copy.WeaponName = gun ? gun->Info.Name : std::string();
  // The shooter's record, so the copy names its shooter like the original.
  const std::string& shooter = tpWeapon.transform().root().gameObject().name();
  if (qn_GameManager* gm = qn_GameManager::Instance())
    if (KeltPlayer* rec = gm->GetKeltPlayer(shooter)) copy.KeltActor = *rec;
  if (auto* p = round->GetComponent<qn_GrenadeLauncherProjectile>()) {
    p->SetInfo(copy);
    p->ExplosionRadius = explosionRadious;
  }
  if (AudioSource* src = tpWeapon.gameObject().GetComponent<AudioSource>(); src && gun && !gun->FireSound.empty())
    src->PlayOneShot(gun->FireSound);
}

// Starts a flight, and also resets a pooled round: it re-arms detection and clears the velocity
// left from the last flight before the new impulse is added. The round has to face its flight
// direction already, since the impulse follows its forward axis.
void qn_GrenadeLauncherProjectile::SetInfo(const BulletData& info) {
  bulletData = info;
  detecting = true;
  instanceTime = Time::time();
  if (auto* rb = GetComponent<Rigidbody>()) {
    rb->SetVelocity(Vec3::zero);
    rb->AddForce(transform().forward() * info.Speed, ForceMode::Impulse);
  }
}

void qn_GrenadeLauncherProjectile::OnCollisionEnter(const Collision& c) {
  // Allows one explosion per launch; later contacts are ignored until SetInfo arms the round
  // again.
  if (!detecting) return;
  if (!bulletData.isNetwork) {
    qn_GameManager* gm = qn_GameManager::Instance();
    GameObject* me = gm ? gm->LocalPlayer.get() : nullptr;
    // The shooter's own round passes over contacts with the local player's body, so it does not go
    // off as it leaves the muzzle. Copies instead ignore contacts in their first 5 ms.
    if (me && c.transform && &c.transform->root() == &me->transform()) return;
  } else if (Time::time() - instanceTime < 0.005) {
    return;
  }
  if (GameObject* go = explosionPrefab.empty() ? nullptr : Instantiate(explosionPrefab, c.contact.point, Quat::identity))
    if (auto* ex = go->GetComponent<qn_ExplosionDamage>()) {
      ex->isNetwork = bulletData.isNetwork;
      bulletData.Position = transform().position();
      // The launcher's radius replaces the template's before the explosion's Start uses it for
      // damage and shake.
      ex->explosionRadius = ExplosionRadius;
      ex->SetUp(bulletData, qn_GameManager::LocalPlayerViewID());
    }
  detecting = false;
  // A pooled round is only switched off so that it can be used again; destroying it would take it
  // from the pool.
  if (Pooled) gameObject().SetActive(false);
  else Destroy(&gameObject());
}

}  // namespace Kelt

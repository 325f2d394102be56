/*
 * Flies a pooled bullet, finds what it hits and applies damage, blood or a decal. SetUp starts a
 * flight, and for a bot's shot AISetUp must come after it, because SetUp clears the bot fields.
 * OnUpdate advances newPos and casts a ray over the step; OnLateUpdate then moves the transform. A
 * hit goes to OnHit, which picks a handler by the object's tag and ends in Disable, as does a
 * flight that passes its deadline.
 */
#include "weapons/qn_Bullet.h"

#include "core/game_data.h"
#include "match/qn_GameManager.h"
#include "player/qn_PlayerHealthManager.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/engine/time.h"
#include "weapons/qn_ObjectPooling.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_Bullet);

// Tags not listed here fall back to the plain decal.
std::string_view DecalFor(std::string_view tag) {
  if (tag == "Wood") return "decalw";
  if (tag == "Concrete") return "decalc";
  if (tag == "Metal") return "decalm";
  if (tag == "Dirt") return "decals";
  if (tag == "Water") return "decalwt";
  return "decal";
}

void qn_Bullet::SetUp(const BulletData& info) {
  hasHit = false;
  hitCount = 0;
  AIFrom.clear();
  AITeam = Team::All;
  // A copy: the gun rewrites its record for the next shot.
  bulletData = info;
  ActorViewID = qn_GameManager::LocalPlayerViewID();
  const float a = Random::Range(-info.MaxSpread, info.MaxSpread);
  const float b = Random::Range(-info.MaxSpread, info.MaxSpread);
  // The offsets are a drift added to velocity, not a rotation: Spread 0.1 and MaxSpread 2 give at
  // most 0.2 units per second on each axis, so a faster bullet scatters less over the same
  // distance.
  direction = transform().TransformDirection(Vector3(info.Spread * a, info.Spread * b, 1.f));
  newPos = oldPos = transform().position();
  moved_ = false;
  velocity = transform().forward() * info.Speed;
  if (!qn_GameData::Instance().BulletTracer) Trail = false;
  // A ring hands this bullet out again while it still flies: the new
  // flight's deadline replaces the old one.
  disableAt_ = Time::time() + MaxFlightTime;
}

void qn_Bullet::AISetUp(const std::string& AIname, int viewID, Team aiTeam) {
  AIFrom = AIname;
  ActorViewID = viewID;
  AITeam = aiTeam;
}

void qn_Bullet::Disable() {
  AIFrom.clear();
  gameObject().SetActive(false);
}

void qn_Bullet::OnUpdate() {
  if (hasHit) return;
  if (Time::time() >= disableAt_) {
    Disable();
    return;
  }
  // At speed 200 and a 0.02 s frame the step is about 4 units, and the ray below covers just that
  // stretch from oldPos.
  newPos += (velocity + direction) * Time::deltaTime();
  dir = newPos - oldPos;
  travelDistance = Vec3::Magnitude(dir);
  // Guards the division: a frame with no elapsed time gives a zero step.
  if (travelDistance > 0.f) {
    const Vector3 rayDir = dir / travelDistance;
    RaycastHit hit;
    if (!world_) world_ = &PhysicsWorld::Of(gameObject().scene());
    if (world_->Raycast(oldPos, rayDir, &hit, travelDistance, HittableLayers, QueryTriggerInteraction::Ignore)) {
      // On a hit the transform is moved at once, since the early return skips moved_ and with it
      // the late pass.
      newPos = hit.point;
      transform().SetPosition(newPos);
      OnHit(hit, rayDir);
      return;
    }
  }
  oldPos = newPos;
  moved_ = true;
}

void qn_Bullet::OnLateUpdate() {
  // The transform moves after every bullet has cast its ray: a transform
  // edit between two casts would make the physics world look over its
  // colliders again for each bullet.
  if (!moved_) return;
  moved_ = false;
  transform().SetPosition(newPos);
}

void qn_Bullet::FillDamage(DamageData& d) const {
  // Drops the fraction, so 34.9 deals 34; an infinite or NaN damage counts as 0.
  d.Damage = Mathf::SaturatingCast<int>(std::trunc(std::isfinite(bulletData.Damage) ? bulletData.Damage : 0.f));
  // Direction carries the shot's recorded Position, not a heading.
  d.Direction = bulletData.Position;
  d.KeltActor = bulletData.KeltActor;
  d.ActorViewID = bulletData.ActorViewID;
  d.GunID = bulletData.WeaponID;
  if (bulletData.KeltActor) d.From = bulletData.KeltActor->Name;
}

void qn_Bullet::OnHit(const RaycastHit& hit, const Vector3& rayDirection) {
  hasHit = true;
  ++hitCount;
  GameObject* go = hit.gameObject();
  // Scaling by 0.02 / fixedDeltaTime keeps the push equal at other physics rates: a 0.01 s step
  // doubles the force for half the time. Network replays push nothing.
  if (!bulletData.isNetwork)
    if (Rigidbody* rb = hit.rigidbody(); rb && !rb->isKinematic)
      rb->AddForceAtPosition(rayDirection * bulletData.ImpactForce * 0.02f / Time::fixedDeltaTime(), hit.point);
  if (go) {
    const std::string& tag = go->tag();
    if (tag == "BodyPart") DamagePlayerHitBox(hit);
    else if (tag == "AI") DamageBot(hit);
    else if (tag == "Player") DamageLocalPlayer(hit);
    else if (tag != "Projectile") SpawnDecal(hit);
  }
  // Comes last because Disable clears AIFrom, which DamageLocalPlayer reads.
  Disable();
}

void qn_Bullet::DamagePlayerHitBox(const RaycastHit& hit) {
  GameObject* go = hit.gameObject();
  if (!bulletData.isNetwork)
    if (auto* target = go->GetComponent<IKeltDamageable>()) {
      DamageData d;
      FillDamage(d);
      // A shot without an actor is put down to a player.
      d.Cause = !bulletData.KeltActor || bulletData.KeltActor->isRealPlayer ? DamageCause::Player : DamageCause::Bot;
      target->ReceiveDamage(d);
    }
  if (qn_GameData::Instance().ShowBlood)
    if (qn_ObjectPooling* pool = qn_ObjectPooling::Instance())
      if (GameObject* blood = pool->Instantiate("blood", hit.point, Quat::FromToRotation(Vec3::up, hit.normal)))
        blood->transform().SetParent(&go->transform(), true);
}

void qn_Bullet::DamageBot(const RaycastHit& hit) {
  GameObject* go = hit.gameObject();
  if (!bulletData.isNetwork) {
    // The actor is needed because its name is compared with that of the hit object's root, which
    // keeps a bot's bullet from hurting the bot itself.
    if (!bulletData.KeltActor) {
      Debug::LogWarning("Kelt actor has not been assigned");
    } else if (bulletData.KeltActor->Name != go->transform().root().gameObject().name()) {
      if (auto* target = go->GetComponent<IKeltDamageable>()) {
        DamageData d;
        FillDamage(d);
        d.Cause = bulletData.KeltActor->isRealPlayer ? DamageCause::Player : DamageCause::Bot;
        target->ReceiveDamage(d);
      }
    }
  }
  if (qn_ObjectPooling* pool = qn_ObjectPooling::Instance())
    if (GameObject* blood = pool->Instantiate("blood", hit.point, Quat::FromToRotation(Vec3::up, hit.normal)))
      blood->transform().SetParent(&go->transform(), true);
}

void qn_Bullet::DamageLocalPlayer(const RaycastHit& hit) {
  // Only bullets marked by AISetUp hurt this target, and outside FFA only when the teams differ.
  if (bulletData.isNetwork || AIFrom.empty()) return;
  auto* health = hit.gameObject()->GetComponent<qn_PlayerHealthManager>();
  if (!health) return;
  if (health->GetGameMode() != GameMode::FFA && health->thisPlayerTeam == AITeam) return;
  DamageData d;
  FillDamage(d);
  // Set after FillDamage, which may have put the actor's name in From.
  d.From = AIFrom;
  d.Actor = 0;
  d.Cause = DamageCause::Bot;
  health->GetDamage(d);
}

void qn_Bullet::SpawnDecal(const RaycastHit& hit) {
  qn_ObjectPooling* pool = qn_ObjectPooling::Instance();
  if (!pool) return;
  GameObject* go = hit.gameObject();
  // Turns the decal along the surface normal and parents it to the hit object so that it follows
  // when that moves.
  if (GameObject* decal = pool->Instantiate(DecalFor(go->tag()), hit.point, Quat::LookRotation(hit.normal)))
    decal->transform().SetParent(&go->transform(), true);
}

}  // namespace Kelt

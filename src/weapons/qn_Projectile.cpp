/*
 * Launches a thrown object, waits for its fuse or a contact, and swaps it for its explosion. SetUp
 * stores the shot record and starts the flight; AISetUp adds a bot's identity and must run before
 * the explosion to count. Tick and OnCollisionEnter both end in Explode, which hands the stored
 * record to the damage component and destroys the projectile.
 */
#include "weapons/qn_Projectile.h"

#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "platform/engine/scene.h"
#include "platform/physics/physics.h"
#include "player/qn_DamageArea.h"
#include "weapons/qn_ExplosionDamage.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_Projectile);

void qn_Projectile::SetUp(const BulletData& info) {
  shot = info;
  damage = info.Damage;
  impactForce = info.ImpactForce;
  ID = info.WeaponID;
  mName = info.WeaponName;
  isNetwork = info.isNetwork;
  if (auto* rb = GetComponent<Rigidbody>()) rb->SetVelocity(transform().forward() * speed + transform().forward());
  // A contact projectile gets no timer, so one that touches nothing does not explode by itself.
  if (!OnHit) InvokeRepeating("Tick", 1.f, 1.f, [this] { Tick(); });
}

void qn_Projectile::AISetUp(int viewID, Team team, const std::string& botName) {
  AIFrom = true;
  AIViewID = viewID;
  AITeam = team;
  BotName = botName;
}

void qn_Projectile::FixedUpdate() {
  if (auto* rb = GetComponent<Rigidbody>()) rb->AddTorque(Vec3::up * 12.f);
}

void qn_Projectile::Tick() {
  // The first tick comes after one second, so a TimeToExploit of 10 reaches 0 on the tenth tick,
  // ten seconds after SetUp. A value of 1 or less explodes on the first tick.
  if (--TimeToExploit > 0) return;
  CancelInvoke("Tick");
  Explode(transform().position(), Quat::identity);
}

void qn_Projectile::Explode(const Vector3& position, const Quaternion& rotation) {
  // Several contacts can arrive before the object is really gone; the flag lets the first one
  // through alone.
  if (exploded_) return;
  exploded_ = true;
  GameObject* go = explosion.empty() ? nullptr : Instantiate(explosion, position, rotation);
  if (go) {
    if (explosionLifeTime > 0.f) Destroy(go, explosionLifeTime);
    // One set-up for both fuses: the timer's molotov burns like the contact's.
    if (auto* area = go->GetComponent<qn_DamageArea>(); area && m_Type == ProjectileType::Molotov) {
      const std::string from = AIFrom ? BotName : (shot.KeltActor ? shot.KeltActor->Name : MatchNet::Client().nickName());
      area->SetInfo(from, isNetwork, shot.KeltActor, ID);
    }
    if (auto* ex = go->GetComponent<qn_ExplosionDamage>(); ex && m_Type == ProjectileType::Grenade) {
      // The damage field is written back, so a change made to it after SetUp reaches the
      // explosion.
      shot.Damage = damage;
      ex->SetUp(shot, AIFrom ? AIViewID : qn_GameManager::LocalPlayerViewID());
      if (AIFrom) ex->AISetUp(AIViewID, AITeam, BotName);
    }
  }
  Destroy(&gameObject());
}

void qn_Projectile::OnCollisionEnter(const Collision& c) {
  if (!OnHit || exploded_) return;
  if (c.gameObject && c.gameObject->CompareTag("Projectile")) return;
  if (c.rigidbody) c.rigidbody->AddForce(transform().forward() * impactForce, ForceMode::Impulse);
  // The rotation turns the explosion's forward axis to point out of the surface that was hit.
  Explode(c.contact.point, Quat::FromToRotation(Vec3::forward, c.contact.normal));
}

}  // namespace Kelt

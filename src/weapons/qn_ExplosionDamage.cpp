/*
 * Applies an explosion's damage and camera shake once, in Start, and then schedules the object's
 * removal. SetUp or AISetUp fills in who caused it and has to run before Start, which reads those
 * fields. The damage pass visits players through the room's member list and bots through a physics
 * overlap. Both paths share the line-of-sight test and the distance falloff, and hand a DamageData
 * record to the target.
 */
#include "weapons/qn_ExplosionDamage.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/physics/physics.h"
#include "player/qn_PlayerHealthManager.h"

#include <array>
#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ExplosionDamage);

namespace {
constexpr float kHighRay = 0.6f;  // metres above the centre and the target's root
constexpr float kLowRay = 0.15f;
constexpr size_t kMaxBotColliders = 128;
}  // namespace

// Damage 50 with radius 10 at distance 4 gives 50 x 6 / 10 = 30; at distance 12 the result is
// negative and becomes 0.
int qn_ExplosionDamage::Falloff(float damage, float radius, float distance) {
  // Written as a negated comparison so that a NaN radius is turned away together with zero and
  // negative ones.
  if (!(radius > 0.f) || !std::isfinite(damage) || !std::isfinite(distance)) return 0;
  const int cap = Mathf::SaturatingCast<int>(std::trunc(std::max(0.f, damage)));  // content may say 1e30
  const double d = std::trunc(static_cast<double>(damage) * (radius - distance) / radius);
  if (d <= 0.0) return 0;
  // The comparison is made in double before the cast, since converting a value beyond the range of
  // int is undefined.
  return d >= cap ? cap : static_cast<int>(d);
}

void qn_ExplosionDamage::SetUp(const BulletData& data, int viewID) {
  isFromBot = false;
  isNetwork = data.isNetwork;
  WeaponID = data.WeaponID;
  WeaponName = data.WeaponName;
  ActorViewID = viewID;
  // Data with no damage leaves the template's own value in place.
  if (data.Damage > 0.f) explosionDamage = data.Damage;
  thrower = data.KeltActor;
}

// Leaves isNetwork, WeaponID and explosionDamage as they are, so a bot's explosion uses the
// template's damage.
void qn_ExplosionDamage::AISetUp(int viewID, Team team, const std::string& botName) {
  isFromBot = true;
  ActorViewID = viewID;
  AITeam = team;
  BotName = botName;
}

void qn_ExplosionDamage::Start() {
  if (!isNetwork) {
    // An explosion of type Shake deals damage only when the configuration lets arriving kits hurt;
    // other types always do. A network copy skips both damage and shake.
    if (m_Type != ExplosionType::Shake || qn_GameData::Instance().ArriveKitsCauseDamage) DealDamage();
    Shake(transform().position());
  }
  Destroy(&gameObject(), DisappearIn * 0.5f);
}

void qn_ExplosionDamage::DealDamage() {
  if (!(explosionRadius > 0.f)) return;
  const Vector3 centre = transform().position();
  DamagePlayers(centre);
  DamageBots(centre);
}

// Casts one ray at 0.6 m and, if that fails, another at 0.15 m, so a target is spared only when
// both are blocked. A hit counts when the root of what was struck bears the target's name, which
// lets any collider of a character stand for the whole. The target passed in therefore has to be a
// root itself.
bool qn_ExplosionDamage::LineOfSight(const Vector3& centre, Transform& target, float) const {
  const std::string& name = target.gameObject().name();
  for (float h : {kHighRay, kLowRay}) {
    const Vector3 from = centre + Vector3(0.f, h, 0.f);
    const Vector3 to = target.position() + Vector3(0.f, h, 0.f);
    const Vector3 dir = Vec3::Normalized(to - from);
    if (dir == Vec3::zero) return true;  // the explosion is at the target
    RaycastHit hit;
    if (Physics::Raycast(from, dir, hit, explosionRadius, Physics::DefaultRaycastLayers, QueryTriggerInteraction::Ignore))
      if (Transform* t = hit.transform(); t && t->root().gameObject().name() == name) return true;
  }
  return false;
}

// Outside a room there is no member list, so nobody is hurt here.
void qn_ExplosionDamage::DamagePlayers(const Vector3& centre) {
  NetworkClient& c = MatchNet::Client();
  if (!c.inRoom()) return;
  const qn_GameData& gd = qn_GameData::Instance();
  const bool ffa = GetGameMode() == GameMode::FFA;
  qn_GameManager* gm = qn_GameManager::Instance();
  const std::string throwerName = isFromBot ? BotName : (thrower ? thrower->Name : c.nickName());
  // The thrower's own team: a bot's, or the record's (the local team only
  // when there is no record), never the team of whoever runs this code.
  const Team throwerTeam = isFromBot ? AITeam : (thrower ? thrower->Team : MatchNet::LocalTeam());
  for (const NetPlayer* member : c.playerList()) {
    const bool isThrower = !isFromBot && member->nickName == throwerName;
    if (isThrower && !gd.SelfGrenadeDamage) continue;
    // The thrower is exempt from the team test because the line above has already decided on
    // self-damage. In free-for-all the team is not looked at.
    if (!ffa && !isThrower && MatchNet::PlayerTeam(*member) == throwerTeam) continue;
    // The member's character through the actor list: a scene object of the
    // same name (a map marker "A") is not it.
    Transform* actor = gm ? gm->FindActor(*member) : nullptr;
    GameObject* go = actor ? &actor->gameObject() : nullptr;
    qn_PlayerHealthManager* health = go ? go->GetComponent<qn_PlayerHealthManager>() : nullptr;
    if (!health) {
      Debug::Log("This Player " + member->nickName + " is not found");
      continue;
    }
    if (health->dead) continue;
    const float distance = Vec3::Distance(centre, go->transform().position());
    if (distance > explosionRadius) continue;
    if (!LineOfSight(centre, go->transform(), distance)) continue;
    DamageData d;
    // Truncation can give 0 near the rim: damage 50 and radius 10 at 9.95 m makes 0.25. The record
    // is still delivered.
    d.Damage = Falloff(explosionDamage, explosionRadius, distance);
    // This holds the explosion's position, not a unit vector.
    d.Direction = centre;
    d.From = throwerName;
    d.isHeadShot = false;
    d.Cause = isFromBot ? DamageCause::Bot : DamageCause::Explosion;
    d.GunID = WeaponID;
    d.Actor = c.localActorNumber();
    d.KeltActor = thrower;
    d.ActorViewID = ActorViewID;
    health->GetDamage(d);
  }
}

// A bot can have several colliders in the sphere, so each root is remembered and dealt with once.
// The fixed arrays limit a pass to 128 colliders of any kind, bots or not.
void qn_ExplosionDamage::DamageBots(const Vector3& centre) {
  std::array<Collider*, kMaxBotColliders> found{};
  const int n = Physics::OverlapSphereNonAlloc(centre, explosionRadius, found, Physics::AllLayers,
                                               QueryTriggerInteraction::Ignore);
  std::array<Transform*, kMaxBotColliders> handled{};
  size_t handledCount = 0;
  for (int i = 0; i < n; ++i) {
    Collider* col = found[static_cast<size_t>(i)];
    if (!col || !col->CompareTag("AI")) continue;
    Transform& root = col->transform().root();
    bool seen = false;
    for (size_t k = 0; k < handledCount; ++k) seen = seen || handled[k] == &root;
    if (seen) continue;
    // Marked before the sight test, so a bot behind cover is not tried again through its next
    // collider.
    handled[handledCount++] = &root;
    // Measured to the root, which can lie outside the radius while a collider is inside; Falloff
    // then gives 0.
    const float distance = Vec3::Distance(centre, root.position());
    if (!LineOfSight(centre, root, distance)) continue;
    // The bot's health (on its root) takes it whole; a hit box would scale it.
    IKeltDamageable* target = root.gameObject().GetComponent<IKeltDamageable>();
    if (!target) target = col->gameObject().GetComponent<IKeltDamageable>();
    if (!target) continue;
    DamageData d;
    d.Damage = Falloff(explosionDamage, explosionRadius, distance);
    d.Direction = centre;
    d.From = isFromBot ? BotName : (thrower ? thrower->Name : MatchNet::Client().nickName());
    d.Cause = isFromBot ? DamageCause::Bot : DamageCause::Explosion;
    d.GunID = WeaponID;
    d.Actor = isFromBot ? 0 : MatchNet::Client().localActorNumber();
    d.KeltActor = thrower;
    d.ActorViewID = ActorViewID;
    target->ReceiveDamage(d);
  }
}

void qn_ExplosionDamage::Shake(const Vector3& centre) {
  qn_GameManager* gm = qn_GameManager::Instance();
  GameObject* me = gm ? gm->LocalPlayer.get() : nullptr;
  // The local player feels the shake only inside the damage radius, at full influence whatever the
  // distance.
  if (!me || Vec3::Distance(centre, me->transform().position()) > explosionRadius) return;
  qn_EventHandler::DoPlayerCameraShake(shakerPresent, shakerKey, 1.f);
}

}  // namespace Kelt

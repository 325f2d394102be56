/*
 * Turns a hit on one body part into a damage call on the bot's health, replacing the amount on a
 * head box. DoDamage gets the weapon name and shooter details ready made, while ReceiveDamage
 * works them out from the damage record. Without a health component the hit is dropped.
 */
#include "bots/qn_AIHitBox.h"

#include "bots/qn_AIShooterHealth.h"
#include "core/game_data.h"
#include "match/qn_KillFeed.h"
#include "platform/physics/physics.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AIHitBox);

Collider* qn_AIHitBox::collider() const { return GetComponent<Collider>(); }

void qn_AIHitBox::DoDamage(int damage, const std::string& weaponName, const Vector3& direction, int viewID,
                           bool fromBot, Team team) {
  qn_AIShooterHealth* health = AI.get();
  if (!health) return;
  if (isHead) damage = kHeadDamage;
  health->DoDamage(damage, weaponName, direction, viewID, fromBot, team, isHead, ID);
}

void qn_AIHitBox::ReceiveDamage(DamageData& d) {
  qn_AIShooterHealth* health = AI.get();
  if (!health) return;
  // The record is passed by reference, so the caller also sees the changed damage and the
  // head-shot flag.
  if (isHead) d.Damage = kHeadDamage;
  d.isHeadShot = isHead;
  std::string weaponName;
  // A negative id names a kill-feed icon: -3 looks up icon 3 and gives "cmd:" plus its name. If
  // there is no such icon, the name stays empty.
  if (d.GunID < 0) {
    const qn_KillFeed* feed = qn_KillFeed::Instance();
    const CustomIcons* icon = feed ? feed->GetCustomIconByIndex(-d.GunID) : nullptr;
    if (icon) weaponName = "cmd:" + icon->Name;
  } else {
    const qn_GameData& gd = qn_GameData::Instance();
    const qn_GunInfo* g = gd.GetWeapon(d.GunID);
    // An unknown weapon id borrows the first weapon's name.
    if (!g && !gd.AllWeapons.empty()) g = &gd.AllWeapons.front();
    if (g) weaponName = g->Name;
  }
  // The actor decides when there is one; otherwise the cause is the only sign of a bot, and the
  // team stays None.
  const bool fromBot = d.KeltActor ? !d.KeltActor->isRealPlayer : d.Cause == DamageCause::Bot;
  const Team team = d.KeltActor ? d.KeltActor->Team : Team::None;
  health->DoDamage(d.Damage, weaponName, d.Direction, d.ActorViewID, fromBot, team, isHead, ID);
}

}  // namespace Kelt

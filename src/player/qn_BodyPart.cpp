/*
 * Turns a hit on one collider into damage for the character: the hit box looked up through the
 * manager gives a multiplier and a bone, the damage is scaled, and the result goes to the health
 * component. ReceiveDamage rewrites the caller's DamageData in place, while GetDamage builds a new
 * one from loose values. Without a hit box the multiplier is 1 and no head shot is marked.
 */
#include "player/qn_BodyPart.h"

#include "player/qn_BodyPartManager.h"
#include "player/qn_PlayerHealthManager.h"

#include <climits>
#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_BodyPart);

int ScaledDamage(float multiplier, float damage) {
  // Computed in double so that an oversized product can be compared before the cast: 1.5 x 25 =
  // 37.5 gives 37, while NaN or infinity gives 0.
  double d = std::floor(static_cast<double>(multiplier) * static_cast<double>(damage));
  if (!std::isfinite(d)) return 0;
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return static_cast<int>(d);
}

const BodyHitBox* qn_BodyPart::HitBox() const {
  qn_BodyPartManager* m = BodyManager.get();
  return m ? m->GetHitBox(HitBoxIdentifier) : nullptr;
}

void qn_BodyPart::ReceiveDamage(DamageData& d) {
  const BodyHitBox* box = HitBox();
  const float multiplier = box ? box->DamageMultiplier : 1.f;
  d.Damage = ScaledDamage(multiplier, static_cast<float>(d.Damage));
  d.isHeadShot = box && box->Bone == static_cast<int>(HumanBodyBones::Head);
  if (qn_PlayerHealthManager* h = HealtScript.get()) h->GetDamage(d);
}

void qn_BodyPart::GetDamage(float damage, const std::string& t_from, DamageCause cause, const Vector3& direction,
                            int weapon_ID, const KeltPlayer* attacker) {
  const BodyHitBox* box = HitBox();
  DamageData d;
  d.Damage = ScaledDamage(box ? box->DamageMultiplier : 1.f, damage);
  d.Direction = direction;
  d.Cause = cause;
  d.GunID = weapon_ID;
  d.From = t_from;
  d.isHeadShot = box && box->Bone == static_cast<int>(HumanBodyBones::Head);
  if (attacker) d.KeltActor = *attacker;
  if (qn_PlayerHealthManager* h = HealtScript.get()) h->GetDamage(d);
}

}  // namespace Kelt

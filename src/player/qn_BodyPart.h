#pragma once
// One hit-box collider of a character: scales the damage by its box's
// multiplier and hands it to the character's health.

#include "core/damage_data.h"
#include "platform/engine/component.h"
#include "platform/engine/scene.h"

#include <string>

namespace Kelt {

class qn_PlayerHealthManager;
class qn_BodyPartManager;
struct BodyHitBox;

class qn_BodyPart : public Component, public IKeltDamageable {
 public:
  int HitBoxIdentifier = 0;  // index into the manager's HitBoxs
  SceneRef<qn_PlayerHealthManager> HealtScript;
  SceneRef<qn_BodyPartManager> BodyManager;
  KELT_FIELDS(qn_BodyPart, HitBoxIdentifier, HealtScript, BodyManager)

  // Null when the manager or the identifier is missing.
  const BodyHitBox* HitBox() const;

  // Damage = floor(multiplier x damage); a head box marks a head shot.
  void ReceiveDamage(DamageData& damageData) override;
  // The same from loose values (the knife); `attacker` is the dealer's
  // record when it has one (friendly fire is judged from it).
  void GetDamage(float damage, const std::string& t_from, DamageCause cause, const Vector3& direction, int weapon_ID,
                 const KeltPlayer* attacker = nullptr);
};

// floor(multiplier x damage), saturated to the int range.
int ScaledDamage(float multiplier, float damage);

}  // namespace Kelt

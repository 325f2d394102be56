#pragma once
// One body-part collider of a bot (tag "AI"): takes bullets and knives and
// forwards them to the bot's health. A head box deals exactly 100.

#include "core/damage_data.h"
#include "platform/engine/component.h"
#include "platform/engine/scene.h"

#include <string>

namespace Kelt {

class qn_AIShooterHealth;
class Collider;

class qn_AIHitBox : public Component, public IKeltDamageable {
 public:
  SceneRef<qn_AIShooterHealth> AI;
  bool isHead = false;
  int ID = 0;  // index in the animation's HitBoxes list
  KELT_FIELDS(qn_AIHitBox, AI, isHead, ID)

  static constexpr int kHeadDamage = 100;

  void DoDamage(int damage, const std::string& weaponName, const Vector3& direction, int viewID, bool fromBot, Team team);
  void ReceiveDamage(DamageData& damageData) override;
  Collider* collider() const;
};

}  // namespace Kelt

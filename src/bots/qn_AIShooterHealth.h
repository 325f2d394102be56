#pragma once
// The bot's hit points on every member: damage is decided on the attacker's
// member and applied everywhere through "RpcDoDamage" in the service's
// order; each member runs the death; the master counts it, credits bot
// killers and respawns the bot.

#include "core/damage_data.h"
#include "core/network_helper.h"

#include <optional>
#include <string>

namespace Kelt {

class qn_AIShooterAgent;
class qn_AIMananger;
class qn_AIAnimation;

class qn_AIShooterHealth : public qn_NetworkHelper, public IKeltDamageable, public IRepeatingDamageable {
 public:
  int Health = 100;
  std::string DeathIcon;
  int MaxHitDamage = 1000;  // largest damage one "RpcDoDamage" may carry
  KELT_FIELDS(qn_AIShooterHealth, Health, DeathIcon, MaxHitDamage)

  static constexpr std::string_view kRpcDoDamage = "RpcDoDamage";
  static constexpr std::string_view kRpcSync = "RpcSync";

  int LastActorEnemy = -1;
  int m_RepetingDamage = 1;
  std::optional<DamageData> RepetingDamageInfo;
  int lastHitBoxHitted = 0;

  // called on: the attacker's member.
  void DoDamage(int damage, const std::string& weaponName, const Vector3& direction, int viewID, bool fromBot,
                Team team, bool ishead, int hitBoxID);
  void Die(int viewID, bool fromBot, bool ishead, const std::string& weaponName, const Vector3& direction);
  // called on: the master, when a player takes the bot's place.
  void DestroyBot();
  // IKeltDamageable: a hit on the body as a whole (explosions, areas): never the head rule.
  void ReceiveDamage(DamageData& damageData) override;
  void DoRepetingDamage(int damage, float each, const DamageData* info) override;
  void CancelRepetingDamage() override;
  bool dead() const { return dead_; }
  // Hit boxes of the body (its animation's list).
  int hitBoxCount() const;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  void RpcDoDamage(NetArgs args, const NetMessageInfo& info);
  void RpcSync(NetArgs args, const NetMessageInfo& info);
  void OnPlayerEntered(const NetPlayer& player);
  void MakeDamageRepeting();
  void ApplyDamage(int damage, const std::string& weaponName, const Vector3& direction, int viewID, bool fromBot,
                   bool ishead, int hitBoxID);

  Ref<qn_AIShooterAgent> agent_;
  Ref<qn_AIAnimation> animation_;
  bool dead_ = false;
  bool subscribed_ = false;
};

}  // namespace Kelt

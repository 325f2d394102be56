#pragma once
// An explosion: on the thrower's machine it damages every player and bot in
// its radius that it can see, falling off with distance, and shakes the
// local camera; a copy of another member's explosion only shows. It goes
// after DisappearIn x 0.5 seconds.

#include "core/bullet_data.h"
#include "core/event_records.h"
#include "core/network_helper.h"

#include <optional>
#include <string>

namespace Kelt {

class qn_ExplosionDamage : public qn_NetworkHelper {
 public:
  ExplosionType m_Type = ExplosionType::Normal;
  float explosionDamage = 50.f;  // at the centre
  float explosionRadius = 50.f;  // metres [> 0]
  float DisappearIn = 3.f;       // seconds (the object lives half of it)
  ShakerPresent shakerPresent;
  std::string shakerKey = "explosion";
  KELT_FIELDS(qn_ExplosionDamage, m_Type, explosionDamage, explosionRadius, DisappearIn, shakerPresent, shakerKey)

  int WeaponID = 0;
  bool isNetwork = false;
  bool isFromBot = false;
  int ActorViewID = 0;
  std::string WeaponName;
  std::string BotName;
  Team AITeam = Team::All;
  std::optional<KeltPlayer> thrower;  // the thrower's record: its team is spared

  void SetUp(const BulletData& data, int viewID);
  void AISetUp(int viewID, Team team, const std::string& botName);

  // The damage at `distance`: explosionDamage x (radius - distance) / radius,
  // truncated, within [0, explosionDamage truncated]; 0 without a radius.
  static int Falloff(float explosionDamage, float explosionRadius, float distance);

  void Start() override;

  // The damage pass (called when the explosion starts).
  void DealDamage();

 private:
  bool LineOfSight(const Vector3& centre, Transform& target, float distance) const;
  void DamagePlayers(const Vector3& centre);
  void DamageBots(const Vector3& centre);
  void Shake(const Vector3& centre);
};

}  // namespace Kelt

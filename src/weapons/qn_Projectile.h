#pragma once
// A thrown grenade, molotov or smoke: flies with its rigid body and
// explodes by timer or on first contact. The explosion (or the burning
// area) gets the thrower's own shot record, a copy's too, so the thrower is
// credited and its team is the one spared.

#include "core/bullet_data.h"
#include "core/enums.h"
#include "platform/engine/component.h"

#include <string>

namespace Kelt {

class qn_Projectile : public Component {
 public:
  ProjectileType m_Type = ProjectileType::Grenade;
  bool OnHit = false;          // explode on the first contact instead of by timer
  int TimeToExploit = 10;      // seconds of fuse
  float speed = 75.f;          // launch speed, m/s
  std::string explosion;       // template of the explosion (or burning area)
  float explosionLifeTime = 0.f;  // seconds the explosion object stays; 0 leaves it to the explosion
  KELT_FIELDS(qn_Projectile, m_Type, OnHit, TimeToExploit, speed, explosion, explosionLifeTime)

  float damage = 0.f;
  float impactForce = 0.f;
  int ID = 0;
  std::string mName;
  bool isNetwork = false;
  bool AIFrom = false;
  int AIViewID = 0;
  Team AITeam = Team::All;
  std::string BotName;
  BulletData shot;  // the thrower's record (copied)

  void SetUp(const BulletData& info);
  void AISetUp(int viewID, Team team, const std::string& botName);
  // The fuse burnt down (or the contact): the explosion appears here.
  void Explode(const Vector3& position, const Quaternion& rotation);

  void FixedUpdate() override;
  void OnCollisionEnter(const Collision& collision) override;

 private:
  void Tick();
  bool exploded_ = false;
};

}  // namespace Kelt

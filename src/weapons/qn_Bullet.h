#pragma once
// A pooled bullet: each frame one ray covers the whole step (no wall is
// thin enough to pass), a hit deals the shot's damage through the hit
// box, pushes rigid bodies and leaves a decal by surface. Replays of other
// members' shots (isNetwork) only show effects.

#include "core/bullet_data.h"
#include "core/damage_data.h"
#include "core/updatable_behaviour.h"
#include "platform/physics/physics.h"

#include <string>

namespace Kelt {

class qn_Bullet : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_Bullet)
  std::string GunName;
  LayerMask HittableLayers = Physics::DefaultRaycastLayers;
  bool Trail = true;  // a trail is drawn (removed when tracers are off)
  float MaxFlightTime = 5.f;  // seconds before an unhit bullet goes back to its pool
  KELT_FIELDS(qn_Bullet, GunName, HittableLayers, Trail, MaxFlightTime)

  Vector3 velocity{0.f};
  Vector3 direction{0.f};
  Vector3 newPos{0.f};
  Vector3 oldPos{0.f};
  Vector3 dir{0.f};
  float travelDistance = 0.f;
  bool hasHit = false;
  int hitCount = 0;
  BulletData bulletData;  // this bullet's own copy of the shot record
  std::string AIFrom;     // the bot that fired it, "" for players
  int ActorViewID = 0;
  Team AITeam = Team::All;

  // Called when the bullet leaves the pool; the record is copied.
  void SetUp(const BulletData& info);
  void AISetUp(const std::string& AIname, int viewID, Team aiTeam);
  void OnUpdate() override;
  void OnLateUpdate() override;
  void Disable();

  double disableAt() const { return disableAt_; }

 private:
  void OnHit(const RaycastHit& hit, const Vector3& rayDirection);
  void DamagePlayerHitBox(const RaycastHit& hit);
  void DamageBot(const RaycastHit& hit);
  void DamageLocalPlayer(const RaycastHit& hit);
  void FillDamage(DamageData& d) const;
  void SpawnDecal(const RaycastHit& hit);
  double disableAt_ = 0.0;
  bool moved_ = false;  // a step waits for the late pass to move the transform
  PhysicsWorld* world_ = nullptr;  // its scene's world (a pooled bullet stays in its scene)
};

// The pool name of the decal a bullet leaves on a surface tag.
std::string_view DecalFor(std::string_view surfaceTag);

}  // namespace Kelt

#pragma once
// The shot record a gun or a bot weapon fills before every shot. A bullet or
// projectile keeps its own copy: the gun rewrites its record for the next
// shot, and may be gone before the bullet lands.

#include "core/kelt_player.h"
#include "platform/engine/math.h"

#include <optional>
#include <string>

namespace Kelt {

struct BulletData {
  std::string WeaponName;
  float Damage = 0.f;        // per hit, before hit-box multipliers
  Vector3 Position{0.f};     // shooter's position at the shot: the damage's Direction
  float ImpactForce = 0.f;   // pushed into rigid bodies hit
  float MaxSpread = 0.f;     // bound of the random spread factors
  float Spread = 0.f;        // spread scale
  float Speed = 0.f;         // m/s, or a projectile's launch impulse
  float LifeTime = 0.f;      // weapon range
  int WeaponID = 0;
  bool isNetwork = false;    // a replay of another member's shot: effects only
  int ActorViewID = 0;       // view id of the shooter's character
  std::optional<KeltPlayer> KeltActor;  // the shooter's record
};

}  // namespace Kelt

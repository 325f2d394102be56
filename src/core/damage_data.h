#pragma once
// The damage record, and the one operation of everything that takes damage.

#include "core/enums.h"
#include "core/kelt_player.h"
#include "platform/engine/math.h"

#include <optional>
#include <string>

namespace Kelt {

// Created fresh by whoever deals a hit and handed by reference: a hit box
// scales Damage and sets isHeadShot in place.
struct DamageData {
  int Damage = 10;                    // points of health to remove
  std::string From;                   // attacker's nickname or bot name: the killer's name
  DamageCause Cause = DamageCause::Player;
  Vector3 Direction{0.f};             // where the damage came from (shot origin, blast centre)
  bool isHeadShot = false;
  int GunID = 0;                      // catalogue index; falls use 103
  int Actor = 0;                      // attacking member's actor number; 0 for bots and the map
  std::optional<KeltPlayer> KeltActor;  // attacker's record: its Team decides friendly fire
  int ActorViewID = 0;                // view id of the attacker's character
};

// Gun id of fall damage.
inline constexpr int kFallDamageGunID = 103;

class IKeltDamageable {
 public:
  virtual ~IKeltDamageable() = default;
  virtual void ReceiveDamage(DamageData& damageData) = 0;
};

// A health that takes damage over time (a burning area's victims: players
// and bots).
class IRepeatingDamageable {
 public:
  virtual ~IRepeatingDamageable() = default;
  // `damage` now and every `each` seconds; the record is copied (none: a map hazard).
  virtual void DoRepetingDamage(int damage, float each, const DamageData* info) = 0;
  virtual void CancelRepetingDamage() = 0;
};

}  // namespace Kelt

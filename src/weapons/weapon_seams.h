#pragma once
// What the first-person weapons call on parts that other subsystems build:
// the pick-up manager that throws weapons into the world, the weapon bob
// and sway, and an optional firing plug-in. Each is found on the scene or
// the character when it is there; without one the call is skipped.

#include "platform/engine/math.h"
#include "platform/net/network_value.h"

#include <array>

namespace Kelt {

class Component;
class qn_Gun;

// Throws a weapon pick-up into the world for every member.
class IGunPickUpManager {
 public:
  virtual ~IGunPickUpManager() = default;
  // info = {clips, bullets}: what the pick-up gives.
  virtual void TrownGun(int id, const Vector3& point, const std::array<int, 2>& info, bool AutoDestroy) = 0;
};

// A weapon component that takes the gun's firing over (the grenade launcher).
class IWeapon {
 public:
  virtual ~IWeapon() = default;
  virtual void Initialitate(qn_Gun& gun) = 0;
  virtual void OnFireDown() = 0;
  virtual void OnFire() = 0;
  // Replays another member's shot on its third-person weapon (a component
  // on the shooter's remote copy).
  virtual void TPFire(Component& tpWeapon, const NetTable& data) = 0;
};

// The procedural weapon bob on the loadout's root.
class IWeaponBob {
 public:
  virtual ~IWeaponBob() = default;
  virtual void SetIntensity(float intensity) = 0;  // 1 at rest, 0.01 while aiming
  virtual void SetAim(bool aiming) = 0;
};

// The mouse sway of the weapon in hand.
class IWeaponSway {
 public:
  virtual ~IWeaponSway() = default;
  virtual float Smoothness() const = 0;
  virtual void SetSmoothness(float smoothness) = 0;
  virtual void SetAmount(float amount) = 0;
  virtual void ResetSettings() = 0;
};

}  // namespace Kelt

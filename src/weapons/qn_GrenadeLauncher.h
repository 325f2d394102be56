#pragma once
// The grenade launcher: a firing plug-in of its first-person gun that
// launches a round (pooled or made fresh) exploding on first contact, and
// replays other members' rounds as harmless copies.

#include "core/bullet_data.h"
#include "platform/engine/component.h"
#include "platform/engine/scene.h"
#include "weapons/weapon_seams.h"

#include <string>

namespace Kelt {

class qn_Gun;

enum class BulletInstanceMethod : int32_t { Pooled = 0, Instanced = 1 };
inline void to_json(Json& j, BulletInstanceMethod m) { j = static_cast<int32_t>(m); }
inline void from_json(const Json& j, BulletInstanceMethod& m) {
  if (j.is_string()) m = j.get<std::string>() == "Instanced" ? BulletInstanceMethod::Instanced : BulletInstanceMethod::Pooled;
  else m = j.get<int32_t>() == 1 ? BulletInstanceMethod::Instanced : BulletInstanceMethod::Pooled;
}

class qn_GrenadeLauncher : public Component, public IWeapon {
 public:
  float explosionRadious = 10.f;  // metres
  SceneRef<qn_Gun> FPWeapon;
  BulletInstanceMethod bulletInstanceMethod = BulletInstanceMethod::Pooled;
  std::string BulletTemplate;  // the round when instanced (else the gun's pool name)
  KELT_FIELDS(qn_GrenadeLauncher, explosionRadious, FPWeapon, bulletInstanceMethod, BulletTemplate)

  void Initialitate(qn_Gun& gun) override;
  void OnFireDown() override;
  void OnFire() override {}
  void TPFire(Component& tpWeapon, const NetTable& data) override;

 private:
  GameObject* SpawnRound(const Vector3& position, const Quaternion& rotation);
  Routine ReloadLater(float seconds);
};

class qn_GrenadeLauncherProjectile : public Component {
 public:
  std::string explosionPrefab;
  bool Pooled = true;
  KELT_FIELDS(qn_GrenadeLauncherProjectile, explosionPrefab, Pooled)

  bool detecting = true;
  BulletData bulletData;
  float ExplosionRadius = 10.f;
  double instanceTime = 0.0;

  void SetInfo(const BulletData& info);
  void OnCollisionEnter(const Collision& collision) override;
};

}  // namespace Kelt

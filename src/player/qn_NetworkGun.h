#pragma once
// A third-person weapon on another member's character: replays that
// member's shots, stabs, throws and custom projectiles with effect-only
// bullets and projectiles, and tells the body's animation which weapon it
// holds.
//
// Called on: remote copies (the owner's copy keeps its third-person part
// switched off).

#include "core/bullet_data.h"
#include "core/gun_info.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/net/network_value.h"

#include <string>

namespace Kelt {

class qn_Gun;
class qn_PlayerNetwork;

class qn_NetworkGun : public Component {
 public:
  SceneRef<qn_Gun> LocalGun;                 // the first-person weapon of the same kind on this character
  std::string Bullet;                        // projectile template of grenade throws
  SceneRef<ParticleSystem> MuzzleFlash;      // its position starts the replayed bullet
  SceneRef<GameObject> DesactiveOnOffAmmo;   // grenade model hidden when the owner has none left
  SceneRef<Transform> LeftHandPosition;      // left-hand IK target
  int WeaponID = -1;                         // -1: LocalGun's GunID (then cached)
  KELT_FIELDS(qn_NetworkGun, LocalGun, Bullet, MuzzleFlash, DesactiveOnOffAmmo, LeftHandPosition, WeaponID)

  BulletData m_BulletData;  // reused for every replayed bullet

  int GetWeaponID();
  // The catalogue entry of this weapon (entry 0 when the id is unknown).
  const qn_GunInfo& Info();
  qn_PlayerNetwork* PlayerSync();

  // Replays, called on: remote copies, from the owner's remote calls.
  void Fire(const Vector3& hitPoint);
  void KnifeFire();
  void GrenadeFire(float spread, const Vector3& position, const Quaternion& rotation, const Vector3& angular);
  bool FireCustomLogic(const NetTable& data);
  void DesactiveGrenade(bool active);
  // Tells the body's animation that this weapon is in hand.
  void SetUpType();
  void PlayLocalFireAudio();

  void Awake() override;
  void OnEnable() override;

 private:
  AudioSource& Source();
  Ref<AudioSource> source_;
  Ref<qn_PlayerNetwork> sync_;
  const qn_GunInfo* info_ = nullptr;
};

}  // namespace Kelt

#pragma once
// The bot's gun. On the master client it fires pooled bullets and thrown
// grenades for the brain; on the other members it replays shots, reloads
// and throws, which carry no damage.

#include "core/bullet_data.h"
#include "core/network_helper.h"
#include "core/gun_info.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene.h"

#include <string>
#include <vector>

namespace Kelt {

class AudioSource;
class ParticleSystem;
class qn_AIShooterAgent;

class qn_AIShooterWeapon : public qn_NetworkHelper {
 public:
  enum class FireReason : int32_t { Normal = 0, OnMove = 1, Forced = 2 };

  // One gun the bot can carry.
  struct AIWeapon {
    std::string Name;
    int GunID = 0;             // catalogue index
    int Bullets = 30;          // magazine
    float AttackRate = 3.f;    // seconds between shots
    float Damage = 20.f;       // per bullet
    std::string BulletName = "Bullet";  // pool key of the master's bullet
    SceneRef<GameObject> WeaponObject;
    SceneRef<Transform> FirePoint;
    SceneRef<ParticleSystem> MuzzleFlash;
    std::string FireAudio;
    std::vector<std::string> ReloadAudio;
    KELT_RECORD(AIWeapon, Name, GunID, Bullets, AttackRate, Damage, BulletName, WeaponObject, FirePoint, MuzzleFlash,
                FireAudio, ReloadAudio)
    // The catalogue entry of GunID, the first entry when out of range.
    const qn_GunInfo& Info() const;
  };

  bool ForceFireWhenTargetClose = true;
  int Grenades = 3;
  float GrenadeSpeed = 50.f;
  float MinumumDistanceForGranades = 20.f;  // metres
  std::vector<AIWeapon> m_AIWeapons;
  std::string Grenade;                      // template of the thrown grenade
  SceneRef<Transform> GrenadeFirePoint;
  SceneRef<AudioSource> FireSource;
  float ReloadSoundGap = 0.5f;              // seconds between reload clips
  KELT_FIELDS(qn_AIShooterWeapon, ForceFireWhenTargetClose, Grenades, GrenadeSpeed, MinumumDistanceForGranades,
              m_AIWeapons, Grenade, GrenadeFirePoint, FireSource, ReloadSoundGap)

  static constexpr std::string_view kRpcSyncAIWeapon = "SyncAIWeapon";
  static constexpr std::string_view kRpcFire = "RpcFire";
  static constexpr std::string_view kRpcReload = "RpcReload";
  static constexpr std::string_view kRpcFireGrenade = "FireGrenadeRPC";

  int bullets = 0;
  bool canFire = true;
  float attackTime = 0.f;
  int FollowingShoots = 0;
  bool isFiring = false;
  int WeaponID = -1;
  BulletData m_BulletData;

  const AIWeapon* Weapon() const {
    return WeaponID >= 0 && WeaponID < static_cast<int>(m_AIWeapons.size()) ? &m_AIWeapons[static_cast<size_t>(WeaponID)]
                                                                              : nullptr;
  }
  Transform& FirePoint() const;

  // called on: the master, by the brain.
  void Fire(FireReason fireReason);
  Vector3 GetVelocity(const Vector3& target) const;
  Routine ThrowGrenade(bool network, Vector3 velocity, Vector3 forward);
  Routine Reload();
  void ShowMiniMapItem();
  void HideMiniMapItem();
  void OnDeath();
  // Chooses gun `index` (every member).
  void SetWeapon(int index);
  bool miniMapShown() const { return miniMapShown_; }

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  void RpcSyncAIWeapon(NetArgs args, const NetMessageInfo& info);
  void RpcFire(NetArgs args, const NetMessageInfo& info);
  void RpcReload(NetArgs args, const NetMessageInfo& info);
  void RpcFireGrenade(NetArgs args, const NetMessageInfo& info);
  void OnPlayerEntered(const NetPlayer& player);
  Routine RemoteReload();
  float ReloadSoundsLength() const;
  void PlayShot(const AIWeapon& w);
  void FillShot(const AIWeapon& w, bool network, float damage, float speed);

  Ref<qn_AIShooterAgent> agent_;
  bool subscribed_ = false;
  bool poolMissingLogged_ = false;
  bool miniMapShown_ = false;
};

}  // namespace Kelt

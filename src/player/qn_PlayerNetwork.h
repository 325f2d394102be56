#pragma once
// The character's network component, weapon half: the first-person
// weapons report their state and every shot here, and it carries them to
// the other members as remote calls. (The observed stream and the replay
// of the calls on remote copies come with the player's network
// synchronisation.)

#include "core/enums.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/scene.h"
#include "platform/net/network.h"

namespace Kelt {

class qn_GunManager;

class qn_PlayerNetwork : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_PlayerNetwork)
  SceneRef<qn_GunManager> gunManager;
  SceneRef<Transform> NetGunsRootNode;  // parent of the third-person weapons
  KELT_FIELDS(qn_PlayerNetwork, gunManager, NetGunsRootNode)

  static constexpr std::string_view kRpcFireSync = "FireSync";
  static constexpr std::string_view kRpcFireGrenade = "FireGrenadeRpc";
  static constexpr std::string_view kRpcFireCustom = "RPCFireCustom";
  static constexpr std::string_view kRpcOffAmmoGrenade = "SyncOffAmmoGrenade";
  static constexpr std::string_view kRpcSetWBlocked = "RPCSetWBlocked";

  PlayerFPState FPState = PlayerFPState::Idle;  // owner: written by the gun every frame
  bool isWeaponBlocked = false;

  // Called on: the owner. Each sends its call to the other members.
  void IsFire(GunType type, const Vector3& hitPoint);
  void IsFireGrenade(float spread, const Vector3& position, const Quaternion& rotation, const Vector3& angular);
  void SyncCustomProjectile(const NetTable& data);
  void SetActiveGrenade(bool active);
  void SetWeaponBlocked(bool blocked);
  // The third-person weapon root (the dead body keeps it in its hand).
  Transform* NetGunsRoot() const;

 private:
  void Send(std::string_view method, std::initializer_list<NetValue> args);
};

}  // namespace Kelt

#pragma once
// The character's observed network component. The owner streams its pose,
// look target, movement state, grounded flag, weapon in hand, weapon state
// and velocity, and sends every weapon action as a remote call; each
// remote copy follows the stream, drives the third-person body and weapon,
// replays the calls with effect-only shots, applies the friendly-fire rule
// to its health manager and shows team-mates and enemies differently.
//
// Stream (owner writes, every other member reads, in this order):
//   position control data, rotation control data (network_transform.h),
//   head target world position (vector), head target world rotation
//   (quaternion), body state (int PlayerState), grounded (bool), weapon id
//   (int, -1 none), weapon state (int PlayerFPState), velocity (vector).
// A value of the wrong type ends the read; values out of range or not
// finite are refused and the previous ones kept.

#include "core/enums.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/scene.h"
#include "platform/net/network.h"
#include "platform/net/network_transform.h"

#include <string>
#include <vector>

namespace Kelt {

class qn_GunManager;
class qn_NetworkGun;
class qn_PlayerAnimations;
class qn_FirstPersonController;
class qn_PlayerHealthManager;
class qn_NamePlate;
class qn_MiniMapItem;
class CharacterController;

class qn_PlayerNetwork : public qn_UpdatableBehaviour, public NetworkObserved {
 public:
  KELT_UPDATE_HOOKS(qn_PlayerNetwork)
  SceneRef<qn_GunManager> gunManager;
  SceneRef<Transform> HeadTarget;  // owner: moved by the view; remote: follows the stream
  std::vector<SceneRef<qn_NetworkGun>> NetworkGuns;  // element 0's parent is the third-person weapon root
  NetPositionModel positionModel;
  NetRotationModel rotationModel;
  SceneRef<qn_PlayerAnimations> m_PlayerAnimation;
  SceneRef<qn_NamePlate> namePlate;
  SceneRef<qn_MiniMapItem> miniMapItem;
  KELT_FIELDS(qn_PlayerNetwork, gunManager, HeadTarget, NetworkGuns, positionModel, rotationModel, m_PlayerAnimation,
              namePlate, miniMapItem)

  static constexpr std::string_view kRpcFireSync = "FireSync";
  static constexpr std::string_view kRpcFireGrenade = "FireGrenadeRpc";
  static constexpr std::string_view kRpcFireCustom = "RPCFireCustom";
  static constexpr std::string_view kRpcOffAmmoGrenade = "SyncOffAmmoGrenade";
  static constexpr std::string_view kRpcSetWBlocked = "RPCSetWBlocked";

  // The minimap's setting on this device: enemies show while they fire
  // (off: their icons are left alone). While a friendly UAV works it shows
  // every enemy instead, and these icons are left alone too.
  struct MiniMapRules {
    bool showEnemysWhenFire = true;
  };
  static MiniMapRules& MiniMap();

  PlayerFPState FPState = PlayerFPState::Idle;  // owner: written by the gun every frame; remote: last received
  bool isWeaponBlocked = false;
  bool FrienlyFire = false;  // room property "rFf", read on wake
  Team RemoteTeam = Team::None;
  bool isFriend = false;
  int currentGunID = -1;     // weapon shown on a remote copy; -1 none
  Ref<qn_NetworkGun> CurrenGun;
  std::string RemotePlayerName;
  // Last values read from the stream.
  Vector3 HeadPos{0.f};
  Quaternion HeadRot{Quat::identity};
  PlayerState bodyState = PlayerState::Idle;
  bool grounded = false;
  int networkGunID = 0;
  Vector3 velocity{0.f};

  // Called on: the owner. Each sends its call to the other members.
  void IsFire(GunType type, const Vector3& hitPoint);
  void IsFireGrenade(float spread, const Vector3& position, const Quaternion& rotation, const Vector3& angular);
  void SyncCustomProjectile(const NetTable& data);
  void SetActiveGrenade(bool active);
  void SetWeaponBlocked(bool blocked);
  // The third-person weapon root (the dead body keeps it in its hand);
  // without dropped weapons it first shows the weapon the owner holds.
  Transform* NetGunsRoot();
  // Shows the third-person weapon of the streamed id (local: of the
  // weapon the local loadout holds).
  void CurrentTPVGun(bool local);
  bool updateReceived() const { return updateReceived_; }

  void OnNetworkSerialize(NetStream& stream, const NetMessageInfo& info) override;

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnUpdate() override;

 private:
  void Write(NetStream& stream, const NetMessageInfo& info);
  void Read(NetStream& stream, const NetMessageInfo& info);
  void SlowLoop();
  void RemoteFrame();
  void TeamMatePresentation();
  void EnemyPresentation();
  void OnPlayerEntered(const NetPlayer& player);
  void Send(std::string_view method, std::initializer_list<NetValue> args);
  // The call came from the view's owner; logs and refuses otherwise.
  bool FromOwner(std::string_view call, const NetMessageInfo& info) const;
  void RpcFireSync(NetArgs args, const NetMessageInfo& info);
  void RpcFireGrenade(NetArgs args, const NetMessageInfo& info);
  void RpcFireCustom(NetArgs args, const NetMessageInfo& info);
  void RpcOffAmmoGrenade(NetArgs args, const NetMessageInfo& info);
  void RpcSetWBlocked(NetArgs args, const NetMessageInfo& info);

  NetPositionControl positionControl_;
  NetRotationControl rotationControl_;
  Ref<qn_FirstPersonController> motion_;
  Ref<qn_PlayerHealthManager> health_;
  Ref<CharacterController> capsule_;
  Ref<NetworkView> view_;
  Ref<GameObject> ignoredFor_;  // the local character the hit boxes ignore
  bool updateReceived_ = false;
  bool ignoredMates_ = false;
  bool listening_ = false;
  bool inRoom_ = false;
};

}  // namespace Kelt

#pragma once
// The support helicopter: a networked object its caller creates. On the
// caller it flies to him, hovers above him, turns to and shoots the enemies
// it sees, and flies back when the ability's time is over; its pose streams
// to the other members, who replay its shots as visual-only bullets.
//
// Called on: the caller drives it (SetupFor ran there); every other member
// follows the stream and "RPCHeliFire".

#include "core/updatable_behaviour.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/engine/scene.h"
#include "platform/net/network.h"
#include "platform/physics/physics.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_HelicopterSupportAI : public qn_UpdatableBehaviour, public NetworkObserved {
 public:
  KELT_UPDATE_HOOKS(qn_HelicopterSupportAI)
  int bulletDamage = 20;             // per bullet
  float fireRate = 0.1f;             // seconds between shots
  float altitudeFromTarget = 35.f;   // metres above the caller
  float detectionRadius = 35.f;      // metres of range beyond altitudeFromTarget
  LayerMask detectionLayers;         // what blocks its view
  SceneRef<Transform> helixTransform;  // rotor
  SceneRef<Transform> firePoint;       // gun muzzle; carries the gun's audio source
  std::string fireAudio;               // looped gun sound
  KELT_FIELDS(qn_HelicopterSupportAI, bulletDamage, fireRate, altitudeFromTarget, detectionRadius, detectionLayers,
              helixTransform, firePoint, fireAudio)

  static constexpr std::string_view kRpcHeliFire = "RPCHeliFire";
  static constexpr std::string_view kWeaponName = "Helicopter";
  static constexpr float kMaxCoordinate = 100000.f;  // metres, any axis of a streamed or fired position

  Ref<Transform> followTarget;  // the caller's character
  Ref<Transform> enemyTarget;   // an enemy's aim position
  int actorPlayer = 0;          // the caller's actor number
  bool canFire = false;         // close enough to the caller once
  bool drawBack = false;        // flying back to the start
  bool haveArrive = false;      // reached the caller
  Vector3 startPosition{0.f}, lastTargetPosition{0.f}, lastPosition{0.f}, velocity{0.f}, destinationPosition{0.f};
  Vector3 correctPlayerPos{0.f};  // last streamed pose (other members)
  Quaternion correctPlayerRot{Quat::identity};
  float floatOffset = 0.f;
  double lastFire = 0.0, waitBeforeTargetAgain = 0.0;  // device time
  bool wasTargeting = false;

  // Makes this member drive the helicopter for `actor` (its caller).
  // called on: the caller, right after creating it
  void SetupFor(int actor);
  // Every second on the caller: picks the first visible living enemy in range.
  void TargetFinder();
  // No hit of the line from the muzzle to t against detectionLayers.
  bool isInSight(const Transform& t) const;
  void Movement();
  void Rotation();
  // The caller's shooting (isNetwork false: picks the target itself and
  // tells the others) or a replayed shot at `targetPosition`.
  void Fire(bool isNetwork, const Vector3& targetPosition);
  void Helix();

  bool drivesHere() const { return drives_; }

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;
  void OnNetworkSerialize(NetStream& stream, const NetMessageInfo& info) override;

 private:
  void RpcHeliFire(NetArgs args, const NetMessageInfo& info);
  void OnLocalSpawn();
  void FollowLocalCharacter();
  void StopFireSound();
  bool drives_ = false;
  bool listening_ = false;
};

}  // namespace Kelt

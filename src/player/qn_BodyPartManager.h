#pragma once
// The character model's hit boxes and ragdoll. Lives on the model, which
// is detached from the character at death and outlives it as the ragdoll.

#include "core/network_helper.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/physics/physics.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_PlayerAnimations;

// One hit box of a character.
struct BodyHitBox {
  std::string Name;               // the collider object's name
  int Bone = 0;                   // HumanBodyBones
  float DamageMultiplier = 1.f;   // applied to every hit on this box
  SceneRef<Collider> collider;
  KELT_RECORD(BodyHitBox, Name, Bone, DamageMultiplier, collider)
};

class qn_BodyPartManager : public qn_NetworkHelper {
 public:
  static constexpr std::string_view HitBoxTag = "BodyPart";

  std::vector<BodyHitBox> HitBoxs;
  std::vector<SceneRef<Rigidbody>> rigidBodys;  // the ragdoll's bodies (kinematic while alive)
  bool ApplyVelocityToRagdoll = true;
  SceneRef<qn_PlayerAnimations> PlayerAnimation;
  SceneRef<Animator> m_Animator;
  SceneRef<Transform> RightHand;
  SceneRef<Transform> PelvisBone;
  KELT_FIELDS(qn_BodyPartManager, HitBoxs, rigidBodys, ApplyVelocityToRagdoll, PlayerAnimation, m_Animator, RightHand,
              PelvisBone)

  Ref<GameObject> KillCameraCache;  // the kill camera made at the owner's death
  Vector3 Velocity{0.f};            // the owner's body velocity at death

  // Called on: the owner, at death. Keeps the gun in the dead hand (netRoot)
  // and starts the respawn count-down unless the mode respawns after the round.
  void SetLocalRagdoll(const Vector3& hitPos, Transform* netRoot, const Vector3& velocity, bool isExplosion);
  // Called on: every member, at death. The model leaves the character and falls.
  void Ragdolled(const Vector3& hitPos, bool isExplosion, bool autoDestroy);
  // Team-mates walk through each other: every hit box ignores the local character's collider.
  void IgnorePlayerCollider();
  void DisableLocalRagdoll();
  void SetKinematic(bool kinematic);
  // Null for an identifier outside HitBoxs.
  const BodyHitBox* GetHitBox(int identifier) const;

  // Tool set-up: a hit box (tag "BodyPart", a qn_BodyPart) for every bone
  // child that has a collider, head x10 and every other bone x1.
  void SetUpHitBoxes();
  void GetRequireBones();

  // The bones the set-up looks for, in order.
  static const std::vector<HumanBodyBones>& RequiredBones();

  void OnDestroy() override;

 private:
  Routine RespawnCountDown();
  void FinishRespawn();
  bool waitingSpawn_ = false;
};

}  // namespace Kelt

#pragma once
// The bot's animated model: feeds the animator from the bot's velocity,
// turns the head to the target, plays hit reactions and goes ragdoll.

#include "core/updatable_behaviour.h"
#include "platform/engine/scene.h"

#include <vector>

namespace Kelt {

class Animator;
class Rigidbody;
class qn_AIHitBox;
class qn_AIShooterAgent;

class qn_AIAnimation : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_AIAnimation)

  float Weight = 0.8f;  // look-at weights
  float Body = 0.9f;
  float Head = 1.f;
  std::vector<SceneRef<Rigidbody>> mRigidBody;
  std::vector<SceneRef<qn_AIHitBox>> HitBoxes;  // same order as mRigidBody
  KELT_FIELDS(qn_AIAnimation, Weight, Body, Head, mRigidBody, HitBoxes)

  float vertical = 0.f;
  float horizontal = 0.f;
  float turnSpeed = 0.f;
  float TurnLerp = 0.f;
  float lastYRotation = 0.f;
  float movementSpeed = 0.f;
  Vector3 headTarget{0.f};
  bool ragdolled = false;

  void Ragdolled(const Vector3& from, bool isExplosion);
  void OnGetHit();

  void Awake() override;
  void OnUpdate() override;

 private:
  Ref<Animator> animator_;
  Ref<qn_AIShooterAgent> agent_;
};

}  // namespace Kelt

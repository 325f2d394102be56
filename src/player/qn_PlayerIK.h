#pragma once
// The third-person body's inverse kinematics: the head and body look at
// the streamed look target, the feet follow the ground while standing, and
// on the upper-body layer the hands hold the weapon in hand (the left hand
// on the weapon's grip, the right hand raised towards the target while
// aiming).
//
// Called on: the animator's IK pass, on every copy that shows the body.

#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"

namespace Kelt {

class qn_PlayerAnimations;
class qn_PlayerNetwork;

class qn_PlayerIK : public Component {
 public:
  SceneRef<Transform> Target;            // the point to look and aim at (a remote copy: the streamed head target)
  SceneRef<qn_PlayerAnimations> Animations;
  float Weight = 1.f;                    // look-at weights [0, 1]
  float Body = 0.3f;
  float Head = 1.f;
  float Eyes = 0.f;
  float Clamp = 0.5f;
  bool FootPlacement = true;
  Vector3 TargetOffset{0.f};             // added to Target for the right hand's aim
  Vector3 RightHandAimPoint{0.2f, -0.25f, 0.45f};  // the right hand's aimed position, in the head bone's frame
  KELT_FIELDS(qn_PlayerIK, Target, Animations, Weight, Body, Head, Eyes, Clamp, FootPlacement, TargetOffset,
              RightHandAimPoint)

  float leftHandWeight = 0.f;
  float rightHandWeight = 0.f;
  float rightHandPositionWeight = 0.f;

  void Awake() override;
  void OnAnimatorIK(int layer) override;

 private:
  void LookAndFeet(Animator& a, float dt);
  void Hands(Animator& a, float dt);
  Ref<Animator> animator_;
  Vector3 lookPoint_{0.f};
  bool looking_ = false;
};

}  // namespace Kelt

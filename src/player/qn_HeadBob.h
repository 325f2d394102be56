#pragma once
// The head bob of the local camera: a stride cycle that sways and lifts
// the head with the horizontal speed, and a spring that dips and tilts it
// when the vertical speed changes (landings). Every physics step.

#include "core/updatable_behaviour.h"
#include "platform/engine/scene.h"

#include <string>

namespace Kelt {

class qn_FirstPersonController;
class AudioSource;

class qn_HeadBob : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_HeadBob)

  SceneRef<Transform> head;  // the node moved (this object's when not set)
  float headBobFrequency = 1.5f;
  float headBobFrequencyRunning = 1.5f;
  float headBobHeight = 0.3f;
  float headBobSwayAngle = 0.5f;       // degrees
  float headBobSideMovement = 0.05f;   // metres
  float bobHeightSpeedMultiplier = 0.3f;
  float bobStrideSpeedLengthen = 0.3f;
  float jumpLandMove = 3.f;
  float jumpLandTilt = 60.f;           // degrees per metre of spring
  float springElastic = 1.1f;
  float springDampen = 0.8f;
  float springVelocityThreshold = 0.05f;
  float springPositionThreshold = 0.05f;
  std::string jumpSound, landSound;
  KELT_FIELDS(qn_HeadBob, head, headBobFrequency, headBobFrequencyRunning, headBobHeight, headBobSwayAngle,
              headBobSideMovement, bobHeightSpeedMultiplier, bobStrideSpeedLengthen, jumpLandMove, jumpLandTilt,
              springElastic, springDampen, springVelocityThreshold, springPositionThreshold, jumpSound, landSound)

  float headBobCycle = 0.f;
  float headBobFade = 0.f;
  float springPos = 0.f;
  float springVelocity = 0.f;
  Vector3 prevPosition{0.f};
  Vector3 prevVelocity{0.f};
  bool prevGrounded = true;

  void Start() override;
  void OnFixedUpdate() override;

 private:
  Transform* Head() { return head ? head.get() : &transform(); }
  Ref<qn_FirstPersonController> controller_;
  Ref<AudioSource> source_;
  Vector3 rest_{0.f};
};

}  // namespace Kelt

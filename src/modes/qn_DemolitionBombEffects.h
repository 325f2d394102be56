#pragma once
// The planted bomb's blinking red light and beep, faster in the second half
// of the countdown. Runs while its object is active.

#include "platform/engine/component.h"
#include "platform/engine/scene.h"

#include <string>

namespace Kelt {

class Light;

class qn_DemolitionBombEffects : public Component {
 public:
  float sequenceRate = 2.f;       // seconds per blink at the start [> 0]
  float maxLightIntensity = 4.f;
  SceneRef<Light> redLight;
  std::string countSound;
  KELT_FIELDS(qn_DemolitionBombEffects, sequenceRate, maxLightIntensity, redLight, countSound)

  static constexpr float kFastestRate = 0.1f;  // seconds per blink at the end

  float rate = 2.f;  // seconds per blink now
  float cycle = 0.f; // position in the blink, 0..1

  // The light of a cycle position: one rise and fall to maxIntensity.
  static float Intensity(float cycle, float maxIntensity);

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  void Beep();
};

}  // namespace Kelt

/*
 * Turns the countdown left in the bomb manager into a blink length, runs a cycle from 0 to 1 over
 * it, and derives both the beep and the light from that cycle.
 */
#include "modes/qn_DemolitionBombEffects.h"

#include "modes/qn_Demolition.h"
#include "modes/qn_DemolitionBombManager.h"
#include "platform/engine/presentation.h"
#include "platform/engine/time.h"

#include <algorithm>
#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DemolitionBombEffects);

// With a maximum of 4, cycle 0.25 gives 2, 0.5 gives 4, and 0.75 gives t = 6, folded back to 2.
float qn_DemolitionBombEffects::Intensity(float d, float maxIntensity) {
  // Ping-pong of 2 * max * d between 0 and max.
  const float t = std::fmod(std::max(0.f, 2.f * maxIntensity * d), 2.f * maxIntensity);
  return t <= maxIntensity ? t : 2.f * maxIntensity - t;
}

void qn_DemolitionBombEffects::OnEnable() {
  rate = std::max(kFastestRate, sequenceRate);
  cycle = 0.f;
  Beep();
}

void qn_DemolitionBombEffects::OnDisable() {
  if (AudioSource* source = GetComponent<AudioSource>()) source->Stop();
}

void qn_DemolitionBombEffects::Beep() {
  if (!countSound.empty()) AudioSource::On(gameObject()).PlayOneShot(countSound);
}

void qn_DemolitionBombEffects::Update() {
  const qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
  const qn_Demolition* mode = qn_Demolition::Instance();
  // At half time the share left is 0.5, so a sequenceRate of 2 becomes 2 - 1.9 * 0.5 = 1.05 s. The
  // floor keeps the division below from meeting zero.
  if (manager && mode && manager->detonationTime <= 0.5f * static_cast<float>(mode->DetonationTime))
    rate = std::max(kFastestRate, sequenceRate + (kFastestRate - sequenceRate) * (1.f - manager->getFinalCountPercentage()));
  cycle += Time::deltaTime() / rate;
  if (cycle >= 1.f) {
    cycle = 0.f;
    Beep();
  }
  if (Light* light = redLight.get()) light->intensity = Intensity(cycle, maxLightIntensity);
}

}  // namespace Kelt

#pragma once
// Time quantities of the current device's frame (see device.h for the loop).

#include "platform/engine/device.h"

namespace Kelt::Time {
// Scaled time since the device started; inside a fixed step, the fixed time.
double time();
// Scaled seconds this frame took; inside a fixed step, fixedDeltaTime().
float deltaTime();
float fixedDeltaTime();
float smoothDeltaTime();
double unscaledTime();
float unscaledDeltaTime();
uint64_t frameCount();
double timeSinceLevelLoad();
float timeScale();
void SetTimeScale(float scale);
// Unscaled seconds since the device started.
double realtimeSinceStartup();
}  // namespace Kelt::Time

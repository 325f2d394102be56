#pragma once
// Seeded random numbers, one generator per device (xoshiro256**), so that a
// simulation with the same seed gives the same results on every machine.

#include "platform/engine/math.h"

#include <cstdint>

namespace Kelt {

class RandomSource {
 public:
  explicit RandomSource(uint64_t seed = 1) { Seed(seed); }
  void Seed(uint64_t seed);
  uint64_t NextU64();
  // [min, max) for ints (min when max <= min); [min, max] for floats.
  int Range(int min, int max);
  float Range(float min, float max);
  float value();  // [0, 1]
  Vector3 insideUnitSphere();
  Vector3 onUnitSphere();
  Vector2 insideUnitCircle();

 private:
  uint64_t s_[4];
};

namespace Random {
int Range(int min, int max);
float Range(float min, float max);
float value();
Vector3 insideUnitSphere();
Vector3 onUnitSphere();
Vector2 insideUnitCircle();
}  // namespace Random

}  // namespace Kelt

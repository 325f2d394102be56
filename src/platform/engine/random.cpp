/*
 * Turns four 64-bit words of generator state into repeatable integers, fractions, points and
 * directions. Seed fills the state, NextU64 advances it, and the other methods draw from it, so
 * one call shifts the results of later ones. The rejection loops use a varying number of draws.
 * The functions in Random forward to the current device's generator.
 */
#include "platform/engine/random.h"

#include "platform/engine/device.h"

namespace Kelt {

namespace {
uint64_t SplitMix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
inline uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

void RandomSource::Seed(uint64_t seed) {
  // SplitMix advances seed through its reference, so the four words differ; with an all-zero state
  // NextU64 would return zero forever.
  for (auto& s : s_) s = SplitMix(seed);
}

uint64_t RandomSource::NextU64() {
  const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

int RandomSource::Range(int min, int max) {
  if (max <= min) return min;
  // Widening to 64 bits keeps max - min from overflowing int. For a span of 10, UINT64_MAX % 10 is
  // 5, so the top six values are redrawn and the remainders stay equally likely.
  uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(max) - min);
  // Rejection keeps the distribution exact.
  uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  uint64_t v;
  do v = NextU64();
  while (v >= limit);
  return static_cast<int>(min + static_cast<int64_t>(v % span));
}

float RandomSource::value() {
  // 24 random bits over [0, 2^24] inclusive of both ends.
  uint64_t v = NextU64() >> 40;
  return static_cast<float>(static_cast<double>(v) / static_cast<double>((1u << 24) - 1));
}

float RandomSource::Range(float min, float max) { return min + (max - min) * value(); }

Vector3 RandomSource::insideUnitSphere() {
  for (;;) {
    Vector3 v{Range(-1.f, 1.f), Range(-1.f, 1.f), Range(-1.f, 1.f)};
    if (glm::length2(v) <= 1.f) return v;
  }
}

Vector3 RandomSource::onUnitSphere() {
  for (;;) {
    Vector3 v = insideUnitSphere();
    float l2 = glm::length2(v);
    // Redraws points within about 0.001 of the centre, where the length is too small to divide by.
    if (l2 > 1e-6f) return v / std::sqrt(l2);
  }
}

Vector2 RandomSource::insideUnitCircle() {
  for (;;) {
    Vector2 v{Range(-1.f, 1.f), Range(-1.f, 1.f)};
    if (glm::dot(v, v) <= 1.f) return v;
  }
}

namespace Random {
int Range(int min, int max) { return Device::Current().random().Range(min, max); }
float Range(float min, float max) { return Device::Current().random().Range(min, max); }
float value() { return Device::Current().random().value(); }
Vector3 insideUnitSphere() { return Device::Current().random().insideUnitSphere(); }
Vector3 onUnitSphere() { return Device::Current().random().onUnitSphere(); }
Vector2 insideUnitCircle() { return Device::Current().random().insideUnitCircle(); }
}  // namespace Random

}  // namespace Kelt

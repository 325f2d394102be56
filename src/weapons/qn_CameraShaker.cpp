/*
 * Keeps a list of running shakes and turns them into one camera offset per frame. The event
 * listener and direct callers both end in AddShake, which copies the preset into the list.
 * OnUpdate then lowers each envelope, sums the noise from Shake, drops the finished entries and
 * writes the local position. Offsets are added to the position stored in Awake, so Awake has to
 * run before the first update with a shake.
 */
#include "weapons/qn_CameraShaker.h"

#include "core/event_handler.h"
#include "platform/engine/time.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CameraShaker);

void qn_CameraShaker::Awake() {
  qn_UpdatableBehaviour::Awake();
  restPosition_ = transform().localPosition();
  restRotation_ = transform().localRotation();
  shakes_.reserve(8);
}

void qn_CameraShaker::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // The flag keeps the listener subscribed once even if enabling repeats; a second subscription
  // would deliver each event twice.
  if (listening_) return;
  qn_EventHandler::onLocalPlayerShake().Add<&qn_CameraShaker::DoPlayerCameraShake>(this);
  listening_ = true;
}

void qn_CameraShaker::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (!listening_) return;
  qn_EventHandler::onLocalPlayerShake().Remove<&qn_CameraShaker::DoPlayerCameraShake>(this);
  listening_ = false;
}

void qn_CameraShaker::AddShake(const ShakerPresent* present, const std::string& key, float influence) {
  if (!present) return;
  Running p{*present, 1.f, influence, false};
  // Replacing in place puts the envelope back to 1, so rapid shots restart the shake instead of
  // lengthening the list.
  for (auto& [k, running] : shakes_)
    if (k == key) {
      running = p;
      return;
    }
  shakes_.emplace_back(key, p);
}

// Layers octaves of Perlin noise, each weighted by persistance, and divides by the summed weights
// so that more octaves add detail, not size. With 3 octaves and persistance 0.5 the weights are 1,
// 0.5 and 0.25, and total is 1.75.
Vector2 qn_CameraShaker::Shake(float amplitude, float frequency, int octaves, float persistance, float lacunarity,
                               float burstFrequency, int burstContrast, float influence, float t) {
  if (octaves < 1) return Vector2(0.f);
  const float bt = t / (1.f - burstFrequency);
  const float burst = std::pow(Mathf::PerlinNoise(bt, bt), static_cast<float>(burstContrast));
  float x = 0.f, y = 0.f, total = 0.f, w = 1.f, f = frequency;
  for (int i = 0; i < octaves; ++i) {
    const float s = t / (1.f - f) / 10.f;
    x += w * (2.f * (Mathf::PerlinNoise(s, 0.5f) + 0.0352f) - 1.f);
    y += w * (2.f * (Mathf::PerlinNoise(0.5f, s) + 0.0345f) - 1.f);
    total += w;
    f *= lacunarity;
    w *= persistance;
  }
  // A frequency of exactly 1 makes the sample point infinite, and a persistance of -1 over two
  // octaves makes total 0. Either would otherwise put a broken position on the camera.
  if (total == 0.f || !std::isfinite(x) || !std::isfinite(y)) return Vector2(0.f);
  return amplitude * influence * Vector2(burst * x / total, burst * y / total);
}

void qn_CameraShaker::OnUpdate() {
  if (shakes_.empty()) return;
  const float dt = Time::deltaTime();
  const float t = static_cast<float>(Time::time());
  Vector2 sum(0.f);
  for (auto& [key, r] : shakes_) {
    const ShakerPresent& p = r.preset;
    if (r.starting) {
      const float in = p.Duration * fadeInTime;
      r.currentTime = in > 0.f ? std::min(1.f, r.currentTime + dt / in) : 1.f;
      if (r.currentTime >= 1.f) r.starting = false;
    } else {
      const float out = p.Duration - fadeInTime * p.Duration;
      // The fade lasts the duration less the fadeInTime share: 0.5 s with 0.2 gives 0.4 s, so a
      // 0.02 s frame takes off 0.05.
      r.currentTime = out > 0.f ? std::max(0.f, r.currentTime - dt / out) : 0.f;
    }
    sum += Shake(p.amplitude * r.currentTime, p.frequency, p.octaves, p.persistance, p.lacunarity, p.burstFrequency,
                 p.burstContrast, r.influence, t);
  }
  std::erase_if(shakes_, [](const auto& e) { return !e.second.starting && e.second.currentTime <= 0.f; });
  // Once the list is empty this writes the exact rest position, and the early return above then
  // leaves the transform alone.
  transform().SetLocalPosition(shakes_.empty() ? restPosition_ : restPosition_ + Vector3(sum.x, sum.y, 0.f));
}

}  // namespace Kelt

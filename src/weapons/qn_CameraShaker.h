#pragma once
// Noise-based shake of the player camera. Shakes run by key: a new shake
// with the key of a running one replaces it at full strength (shots never
// stack), shakes of different keys add up. The camera's local position is
// the summed offset; each shake fades out over its duration.
//
// Keys the callers use: "fpweapon" (each shot), "damage" (the local player
// hit), an explosion's own key.

#include "core/event_records.h"
#include "core/updatable_behaviour.h"

#include <string>
#include <utility>
#include <vector>

namespace Kelt {

class qn_CameraShaker : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_CameraShaker)

  // Ignored without a preset (null). Also the listener of the local
  // camera-shake event.
  void AddShake(const ShakerPresent* present, const std::string& key, float influence);
  void DoPlayerCameraShake(const ShakerPresent& preset, const std::string& key, float influence) {
    AddShake(&preset, key, influence);
  }
  // The offset of one shake at time t (seconds). octaves < 1 gives zero.
  static Vector2 Shake(float amplitude, float frequency, int octaves, float persistance, float lacunarity,
                       float burstFrequency, int burstContrast, float influence, float t);

  // One running shake: its preset and envelope.
  struct Running {
    ShakerPresent preset;
    float currentTime = 1.f;  // envelope, 1 = full strength
    float influence = 1.f;    // the caller's multiplier
    bool starting = false;    // fading in
  };
  float fadeInTime = 0.2f;  // share of a shake's duration used for the fade [0, 1)
  KELT_FIELDS(qn_CameraShaker, fadeInTime)

  const std::vector<std::pair<std::string, Running>>& shakes() const { return shakes_; }

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;

 private:
  Vector3 restPosition_{0.f};
  Quaternion restRotation_{Quat::identity};
  // Running shakes by key; a handful at most, so a flat list (reserved).
  std::vector<std::pair<std::string, Running>> shakes_;
  bool listening_ = false;
};

}  // namespace Kelt

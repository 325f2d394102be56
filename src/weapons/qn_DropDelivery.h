#pragma once
// One supply delivery: a beam and a landing circle open on the spot, the
// package falls from 500 m with a count-down, and after a short wait it
// turns into its kit. Visible state (tests, HUD): timeText(), timeTextShown(),
// beamEnd().

#include "core/network_helper.h"
#include "platform/engine/scene.h"
#include "progression/key_curve.h"

#include <string>

namespace Kelt {

class qn_DropDelivery : public qn_NetworkHelper {
 public:
  SceneRef<Transform> PackageHolder;    // the falling package
  SceneRef<Transform> CircleTransform;  // landing circle
  std::string DeliveryEffect;           // effect template at landing
  KeyCurve DropCurve{{{0.f, 0.f}, {1.f, 1.f}}};
  KeyCurve LineExpandCurve{{{0.f, 0.f}, {1.f, 1.f}}};
  std::string DropSound;
  float DeliveryTime = 4.f;  // seconds; the dispatcher's value replaces it
  KELT_FIELDS(qn_DropDelivery, PackageHolder, CircleTransform, DeliveryEffect, DropCurve, LineExpandCurve, DropSound,
              DeliveryTime)

  static constexpr float kPackageHeight = 500.f;  // metres above the landing point
  static constexpr float kExpandSpeed = 0.5f;     // of the beam and circle opening, per second
  static constexpr float kLandingWait = 1.5f;     // seconds between touch-down and the kit
  static constexpr float kCircleScale = 3.f;
  static constexpr std::string_view kNoKit = "No kit instance";

  std::string InstacePrefab;  // the kit to create

  void Dispatch(const Vector3& position, float deliveryTime, const std::string& kitPrefab);

  const std::string& timeText() const { return timeText_; }
  bool timeTextShown() const { return timeTextShown_; }
  const Vector3& beamEnd() const { return beamEnd_; }  // local far point of the beam

 private:
  Routine Deliver();
  Vector3 target_{0.f};
  std::string timeText_;
  bool timeTextShown_ = false;
  Vector3 beamEnd_{0.f};
};

}  // namespace Kelt

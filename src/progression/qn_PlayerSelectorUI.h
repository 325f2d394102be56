#pragma once
// One card of the in-match operator selector: portrait, name, bars for
// health, speed, regeneration and noise, and the lock mark. Choosing it
// flies it to the centre of the screen, then records the choice. Screen
// elements: "PlayerPreview", "PlayerNameText", "LockedUI"; bars in the
// fill fields.

#include "hud/qn_ScreenHud.h"
#include "progression/key_curve.h"
#include "progression/qn_PlayerSelectorData.h"

namespace Kelt {
class qn_PlayerSelector;
}

namespace Kelt::PlayerSelector {

class qn_PlayerSelectorUI : public qn_ScreenHud {
 public:
  KeyCurve VerticalCurve{{{0.f, 0.f}, {0.5f, 1.f}, {1.f, 0.f}}};  // the flight's rise over its progress (0-1)
  KELT_FIELDS(qn_PlayerSelectorUI, VerticalCurve)

  // Bar fills, 0-1.
  float HealthText = 0.f, SpeedText = 0.f, RegenerationText = 0.f, NoiseText = 0.f;
  bool isLocked = false;
  qn_PlayerSelectorInfo info;

  // The height the flight rises by at the curve's 1.
  static constexpr float kFlightRise = 275.f;
  // The character's bars are its values over these.
  static constexpr float kFullHealth = 125.f, kFullSpeed = 5.f, kFullRegeneration = 5.f;

  void Set(const qn_PlayerSelectorInfo& operatorInfo, qn_PlayerSelector& selector);
  // The card's click; ignored once its flight started, and while locked.
  void Select();
  bool isFlying() const { return flying_; }

 private:
  Routine Fly();
  void ReadBars(const std::string& prefab);
  Ref<qn_PlayerSelector> selector_;
  bool flying_ = false;
};

}  // namespace Kelt::PlayerSelector

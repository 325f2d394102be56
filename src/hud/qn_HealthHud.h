#pragma once
// The local player's health text and bar, the red damage overlay, the
// spawn-protection count-down and the out-of-bounds warning, recorded.

#include "platform/engine/hud.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_HealthHud : public HudPiece {
 public:
  static qn_HealthHud* Instance();

  // Text and colour as shown; the bar's fill in [0, 1].
  void SetHealth(std::string_view text, float fill, const Vector4& color);
  // Every frame: kept, not recorded.
  void SetDamageOverlay(float alpha) { overlayAlpha_ = alpha; }
  void ShowSpawnProtection(int seconds);
  void ShowKillZone(bool show, std::string_view text);

  const std::string& healthText() const { return text_; }
  float fill() const { return fill_; }
  const Vector4& color() const { return color_; }
  float overlayAlpha() const { return overlayAlpha_; }
  bool killZoneShown() const { return killZoneShown_; }
  const std::string& killZoneText() const { return killZoneText_; }

 private:
  std::string text_;
  float fill_ = 1.f;
  Vector4 color_{1.f};
  float overlayAlpha_ = 0.f;
  bool killZoneShown_ = false;
  std::string killZoneText_;
};

}  // namespace Kelt

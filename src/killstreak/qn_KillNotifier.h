#pragma once
// The on-screen announcement of each kill of the local player's streak
// ("1ST KILL"), shown one at a time from the streak manager's queue.
// Visible state: "text", "icon", "opacity", "headShotMarker".

#include "core/kill_streak_info.h"
#include "platform/engine/hud.h"
#include "platform/engine/routine.h"

namespace Kelt {

class qn_KillNotifier : public HudPiece {
 public:
  float hideAnimationLength = 0.f;  // seconds of the panel's "hide" animation; 0: fade out instead
  KELT_FIELDS(qn_KillNotifier, hideAnimationLength)

  static constexpr float kFadePerSecond = 3.f;

  static qn_KillNotifier* Instance();
  using HudPiece::Show;

  // Shows the next queued announcement; while one shows and new ones do not
  // override it, the next waits until the current one ends.
  void Show();
  // Stops the display at once and hides everything.
  void Hide();

  bool isShowing() const { return showing_; }
  float opacity() const { return opacity_; }
  // The text of an announcement as shown.
  static std::string TextOf(const KillStreakInfo& entry, KillNotifierTextType type);

 private:
  // Takes the next queued announcement and presents it; false when none.
  bool PresentNext();
  Routine Display();
  void SetOpacity(float value);
  bool showing_ = false;
  bool headShotMarker_ = false;
  float opacity_ = 0.f;
};

}  // namespace Kelt

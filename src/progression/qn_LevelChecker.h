#pragma once
// The in-match notice of a level reached during play: the new level index,
// shown with the "show" animation, held, then hidden with "hide".
// Visible state: shown (the content), "levelText".

#include "core/event_records.h"
#include "platform/engine/hud.h"

#include <string>

namespace Kelt {

class qn_LevelChecker : public HudPiece {
 public:
  float showTime = 5.f;         // seconds the notice stays after the show clip
  float showClipLength = 0.5f;  // seconds of the show (and hide) clip
  std::string newLevelSound;    // optional clip
  KELT_FIELDS(qn_LevelChecker, showTime, showClipLength, newLevelSound)

  int actualLevel = 0;  // the level index last announced (or found at enable)

  void OnEnable() override;
  void OnDisable() override;

  // On every local kill: announces the runtime level when it went up.
  void Check();
  void Hide();
  void Disable();

  static constexpr std::string_view kHide = "Hide";
  static constexpr std::string_view kDisable = "Disable";

 private:
  void OnLocalKill(const KillInfo&) { Check(); }
  void PlayState(std::string_view state);
};

}  // namespace Kelt

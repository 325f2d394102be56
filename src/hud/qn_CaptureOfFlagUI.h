#pragma once
// The capture-the-flag HUD: the two teams' captures, recorded.

#include "platform/engine/hud.h"

namespace Kelt {

class qn_CaptureOfFlagUI : public HudPiece {
 public:
  static qn_CaptureOfFlagUI* Instance();

  void SetScores(int team1, int team2);
};

}  // namespace Kelt

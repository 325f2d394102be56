#pragma once
// The cover-point HUD: the two teams' ticket bars against the goal and the
// capture bar of the point the local player stands in, recorded. It takes
// the place of the generic goal display and clock.

#include "platform/engine/hud.h"

#include <string>

namespace Kelt {

class qn_CovertPointUI : public HudPiece {
 public:
  static qn_CovertPointUI* Instance();

  // Team names and colours, both bars at 0, the goal (0: no limit).
  void SetUp(int goal);
  // The capture bar; `time` is the whole seconds left (the text shows time + 1).
  // Called every frame while a capture runs: records only when what it
  // shows changes.
  void ShowBar(bool show, float percent, int time);
  void HideBar() { ShowBar(false, 0.f, 7); }
  // Scores clamped to the goal; bars filled score / goal.
  void UpdateScore(int team1, int team2);

  bool barShown() const { return barShown_; }
  float barPercent() const { return barPercent_; }
  float scoreFill(int team) const { return team == 1 ? fill1_ : fill2_; }

 private:
  int goal_ = 0;
  bool barShown_ = false;
  int barTime_ = -1;
  float barPercent_ = 0.f;
  float fill1_ = 0.f, fill2_ = 0.f;
};

}  // namespace Kelt

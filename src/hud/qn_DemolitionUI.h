#pragma once
// The demolition HUD, recorded: the plant and defuse guides (a text on
// desktop, a button on touch devices), the progress bar, the carrier badge,
// the pick-up hint, the waiting and round-state texts, the planted banner,
// the team portraits and the two score fields.

#include "platform/engine/hud.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_DemolitionUI : public HudPiece {
 public:
  static qn_DemolitionUI* Instance();

  std::string plantKeyName = "F";  // shown upper-cased in the guides

  void Init();
  // Hides the guides, the touch buttons and the planted banner; shows the
  // pick-up hint to attackers when they pick the bomb up themselves.
  void OnRoundStart(bool showPickUpHint);
  // The portraits of each team's members.
  void InstancePlayers(const std::vector<std::string>& team1, const std::vector<std::string>& team2);
  // Greys a portrait.
  void OnPlayerDeath(std::string_view name, int team);
  void ShowPlantGuide(bool show);
  void ShowDefuseGuide(bool show);
  // The progress panel (ProgressUI) and its fill (BarImg).
  void ShowProgress(bool show);
  void SetBarFill(float fill);
  void ShowBombCarrier(bool show);
  void ShowPickUpIndication(bool show);
  void ShowWaitingForRound(bool show);
  void ShowRoundState(bool show, std::string_view text = {});
  void ShowPlanted(bool show, std::string_view text = {});
  void SetScores(int team1, int team2);

  bool plantGuideShown() const { return plantGuide_; }
  bool defuseGuideShown() const { return defuseGuide_; }
  bool progressShown() const { return progress_; }
  float barFill() const { return barFill_; }

 private:
  bool plantGuide_ = false, defuseGuide_ = false, progress_ = false;
  float barFill_ = 0.f;
};

}  // namespace Kelt

#pragma once
// The lobby's operator screen: the two team panels with their chosen
// operators and the favourite team, and the list of one team's operators
// to choose from, behind a short fade. Screen elements: "Windows/0" (the
// overview), "Windows/1" (the list), "TeamNameSelectorText",
// "OperatorSelectorText", "OperatorSelectorImg"; FadeAlpha is the fade.

#include "hud/qn_ScreenHud.h"
#include "progression/qn_PlayerSelectorData.h"

#include <vector>

namespace Kelt::PlayerSelector {

class qn_PSOperatorUI;
class qn_PSTeamUI;

class qn_PlayerSelectorLobby : public qn_ScreenHud {
 public:
  float FadeAlpha = 0.f;       // the full-screen fade: 1 is covered
  int Team1PlayerInfo = 0;     // the current choices, positions in AllPlayers
  int Team2PlayerInfo = 0;
  int windowShown = 0;

  void Awake() override;
  void OnEnable() override;

  // Buttons give plain numbers: team 1 or 2.
  void ShowUpOperators(int teamID);
  void ShowMain();
  void SetTeamFav(int teamID);

  void SelectOperator(const qn_PlayerSelectorInfo& operatorInfo);
  void OnShowUpOp(const qn_PlayerSelectorInfo& operatorInfo);
  void ShowUpSelectedOne(Team team);
  void ShowOperators(Team team);
  void ClearCache();

  qn_PSTeamUI* TeamsUI(int index) const;  // 0 team 1, 1 team 2
  std::vector<qn_PSOperatorUI*> Rows() const;

  static constexpr float kFadeSpeed = 5.f;  // alpha per second

 private:
  Routine ChangeWindow(int window, Team team);
  void ShowInPreview(const qn_PlayerSelectorInfo& info, Team team);
  std::vector<Ref<qn_PSTeamUI>> teams_;
  std::vector<Ref<qn_PSOperatorUI>> rows_;
};

}  // namespace Kelt::PlayerSelector

#pragma once
// One team's panel of the lobby's operator screen: team name, the chosen
// operator's name and portrait, and the favourite mark or button. Screen
// elements: "TeamNameText", "OperatorNameText", "PreviewImage", "FavUI",
// "FavButton".

#include "hud/qn_ScreenHud.h"
#include "progression/qn_PlayerSelectorData.h"

namespace Kelt::PlayerSelector {

class qn_PSTeamUI : public qn_ScreenHud {
 public:
  Team UITeam = Team::All;  // until SetUp

  void SetUp(const qn_PlayerSelectorInfo& info, Team team);
  // The favourite mark on the favourite team's panel, the button on the other.
  void SetTeamFav(Team favourite);
};

}  // namespace Kelt::PlayerSelector

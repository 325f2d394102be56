/*
 * Fills one team's panel with the team's name and its operator, and shows either the favourite
 * button or the favourite mark, depending on whether the favourite team is the one stored in
 * UITeam.
 */
#include "progression/qn_PSTeamUI.h"

#include "core/extensions.h"
#include "core/text_format.h"

namespace Kelt::PlayerSelector {

KELT_REGISTER_COMPONENT(qn_PSTeamUI);

void qn_PSTeamUI::SetUp(const qn_PlayerSelectorInfo& info, Team team) {
  UITeam = team;
  SetText("TeamNameText", Text::ToUpper(qn_Extensions::GetTeamName(team)));
  SetText("OperatorNameText", Text::ToUpper(info.Name));
  SetText("PreviewImage", info.Preview);
  SetTeamFav(qn_PlayerSelectorData::Instance().GetFavoriteTeam());
}

void qn_PSTeamUI::SetTeamFav(Team favourite) {
  SetShown("FavButton", favourite != UITeam);
  SetShown("FavUI", favourite == UITeam);
}

}  // namespace Kelt::PlayerSelector

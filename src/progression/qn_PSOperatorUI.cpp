/*
 * Shows one operator of the lobby's list and passes hover, leave and click on to the screen stored
 * by SetUp. A blocked row still shows its operator on hover, but SelectThis ignores it.
 */
#include "progression/qn_PSOperatorUI.h"

#include "progression/qn_PlayerSelectorLobby.h"
#include "progression/qn_PlayerSelectorOwnership.h"

namespace Kelt::PlayerSelector {

KELT_REGISTER_COMPONENT(qn_PSOperatorUI);

void qn_PSOperatorUI::SetUp(const qn_PlayerSelectorInfo& operatorInfo, qn_PlayerSelectorLobby& screen) {
  info = operatorInfo;
  screen_ = &screen;
  SetText("PreviewImage", info.Preview);
  SetShown("SelectedUI", qn_PlayerSelectorData::Instance().GetTeamOperatorID(info.team) == info.ID);
  // Only raises the flag: a row already marked as blocked stays so even when its operator is not
  // locked.
  if (IsOperatorLocked(info)) isBlocked = true;
  SetShown("BlockedUI", isBlocked);
}

void qn_PSOperatorUI::OnOver() {
  if (qn_PlayerSelectorLobby* s = screen_.get()) s->OnShowUpOp(info);
}

void qn_PSOperatorUI::OnExit() {
  if (qn_PlayerSelectorLobby* s = screen_.get()) s->ShowUpSelectedOne(info.team);
}

void qn_PSOperatorUI::SelectThis() {
  if (isBlocked) return;
  if (qn_PlayerSelectorLobby* s = screen_.get()) s->SelectOperator(info);
}

}  // namespace Kelt::PlayerSelector

#pragma once
// One row of the lobby's operator list: portrait, the selected mark and the
// blocked mark. Screen elements: "PreviewImage", "SelectedUI", "BlockedUI".

#include "hud/qn_ScreenHud.h"
#include "progression/qn_PlayerSelectorData.h"

namespace Kelt::PlayerSelector {

class qn_PlayerSelectorLobby;

class qn_PSOperatorUI : public qn_ScreenHud {
 public:
  // A blocked row cannot be chosen: set with the row template, and for a
  // priced operator the signed-in user has not bought.
  bool isBlocked = false;
  qn_PlayerSelectorInfo info;  // as listed: ID and team filled

  void SetUp(const qn_PlayerSelectorInfo& operatorInfo, qn_PlayerSelectorLobby& screen);
  void OnOver();
  void OnExit();
  void SelectThis();

 private:
  Ref<qn_PlayerSelectorLobby> screen_;
};

}  // namespace Kelt::PlayerSelector

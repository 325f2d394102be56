#pragma once
// The in-match operator selector: one card per operator of a team, bars
// from the character templates, a lock on priced operators not bought.
// Holds one choice for the match. Screen elements: "ContentUI", and the
// list's layout ("ListLayout", off while a chosen card flies).

#include "hud/qn_ScreenHud.h"
#include "platform/engine/math.h"
#include "progression/qn_PlayerSelectorData.h"

#include <optional>
#include <vector>

namespace Kelt {

namespace PlayerSelector {
class qn_PlayerSelectorUI;
}

class qn_PlayerSelector : public qn_ScreenHud {
 public:
  Vector3 CenterReference{0.f};  // the screen point a chosen card flies to
  KELT_FIELDS(qn_PlayerSelector, CenterReference)

  std::optional<PlayerSelector::qn_PlayerSelectorInfo> Info;  // the chosen operator

  static qn_PlayerSelector* Instance();

  bool IsSelected() const { return isSelected_; }
  bool isChangeOfTeam() const { return isChangeOfTeam_; }
  void SetChangeOfTeam(bool v) { isChangeOfTeam_ = v; }

  // Team1 and Team2 list their operators; any other team the free-for-all ones.
  void OpenSelection(Team team);
  void SelectPlayer(const PlayerSelector::qn_PlayerSelectorInfo& info);
  void SpawnSelected(Team team);
  void DeleteAllBut(GameObject& card);
  void SetListLayout(bool on);
  std::vector<PlayerSelector::qn_PlayerSelectorUI*> Cards() const;

 private:
  std::vector<Ref<PlayerSelector::qn_PlayerSelectorUI>> cards_;
  bool isSelected_ = false;
  bool isChangeOfTeam_ = false;
};

}  // namespace Kelt

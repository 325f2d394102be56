#pragma once
// The kick-vote window: who asked, the question, the yes and no counters,
// the closing text and the key hint, recorded. The scoreboard's player menu
// picks the member (SelectPlayer) and asks for the vote (RequestVotation).

#include "platform/engine/hud.h"

#include <functional>
#include <string>
#include <string_view>

namespace Kelt {

class qn_KickVotationUI : public HudPiece {
 public:
  static constexpr float kHideDelay = 3.f;  // seconds the closing text stays

  std::string CacheTargetName;  // the target's nickname, for the closing text

  static qn_KickVotationUI* Instance();

  // The scoreboard's choice (an actor number; 0: none).
  void SelectPlayer(int actorNumber);
  int selectedPlayer() const { return selected_; }
  // Asks for a vote against the selected member, then clears the choice and
  // closes the player menu.
  void RequestVotation();
  // Where a request goes (set by the kick vote when it wakes).
  std::function<void(int actorNumber)> onRequestVotation;

  // A vote opened: texts already composed by the caller.
  void Open(std::string_view title, std::string_view question, bool showKeyHint);
  void SetCounters(int yes, int no);
  void SetConfirmation(std::string_view text);
  void ShowKeyHint(bool show);
  // Hides the window after kHideDelay seconds (a vote opening meanwhile cancels it).
  void HideLater();
  void CancelHide();
  bool hidePending() const { return IsInvoking("Hide"); }

 private:
  int selected_ = 0;
};

}  // namespace Kelt

/*
 * Runs the kick-vote window and passes vote requests on. SelectPlayer stores a member and
 * RequestVotation hands it to the onRequestVotation callback. Open shows the window with counters
 * at zero, and HideLater closes it after a delay unless CancelHide comes first.
 */
#include "hud/qn_KickVotationUI.h"

#include "platform/engine/scene.h"

#include <string>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_KickVotationUI);

qn_KickVotationUI* qn_KickVotationUI::Instance() { return FindInstance<qn_KickVotationUI>(); }

void qn_KickVotationUI::SelectPlayer(int actorNumber) { selected_ = actorNumber; }

void qn_KickVotationUI::RequestVotation() {
  // With no choice or no callback nothing is sent, but the choice is still cleared and the menu
  // closed.
  if (selected_ != 0 && onRequestVotation) onRequestVotation(selected_);
  selected_ = 0;
  Record("ClosePlayerMenu");
}

void qn_KickVotationUI::Open(std::string_view title, std::string_view question, bool showKeyHint) {
  Show(true);
  SetValue("title", std::string(title));
  SetValue("question", std::string(question));
  SetCounters(0, 0);
  SetConfirmation("");
  ShowKeyHint(showKeyHint);
}

void qn_KickVotationUI::SetCounters(int yes, int no) {
  Record("SetCounters", yes, no);
  SetValue("yes", std::to_string(yes));
  SetValue("no", std::to_string(no));
}

void qn_KickVotationUI::SetConfirmation(std::string_view text) {
  Record("SetConfirmation", text);
  SetValue("confirmation", std::string(text));
}

void qn_KickVotationUI::ShowKeyHint(bool show) {
  Record("ShowKeyHint", show);
  SetValue("keyHint", show ? "shown" : "hidden");
}

void qn_KickVotationUI::HideLater() {
  // Dropping the pending hide restarts the delay: calls at 0 and 2 seconds hide the window at 5,
  // not at 3.
  CancelInvoke("Hide");
  Invoke("Hide", kHideDelay, [this] { Show(false); });
}

// For a vote that opens during the delay; the old timer would otherwise hide the new window.
void qn_KickVotationUI::CancelHide() { CancelInvoke("Hide"); }

}  // namespace Kelt

/*
 * Drives the demolition HUD by writing named elements and recording the calls. Init hides the
 * guides, progress panel, carrier badge, pick-up hint and planted banner, and OnRoundStart repeats
 * part of that for a new round. ShowRoundState skips repeats, while the other Show methods record
 * each call.
 */
#include "hud/qn_DemolitionUI.h"

#include "core/text_format.h"
#include "platform/engine/input.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DemolitionUI);

qn_DemolitionUI* qn_DemolitionUI::Instance() { return FindInstance<qn_DemolitionUI>(); }

void qn_DemolitionUI::Init() {
  Record("Init");
  ShowPlantGuide(false);
  ShowDefuseGuide(false);
  ShowProgress(false);
  ShowBombCarrier(false);
  ShowPickUpIndication(false);
  ShowPlanted(false);
}

// The progress panel, the carrier badge and the scores are left as they are; they have calls of
// their own.
void qn_DemolitionUI::OnRoundStart(bool showPickUpHint) {
  Record("OnRoundStart", showPickUpHint);
  ShowPlantGuide(false);
  ShowDefuseGuide(false);
  ShowPlanted(false);
  ShowPickUpIndication(showPickUpHint);
}

// Portraits are keyed by player name and not by team, so OnPlayerDeath greys the right one only
// when given the name used here. Calling this again with the same lists turns dead portraits back
// to alive.
void qn_DemolitionUI::InstancePlayers(const std::vector<std::string>& team1, const std::vector<std::string>& team2) {
  Record("InstancePlayers", team1.size(), team2.size());
  for (const std::string& n : team1) SetValue("portrait." + n, "alive");
  for (const std::string& n : team2) SetValue("portrait." + n, "alive");
}

void qn_DemolitionUI::OnPlayerDeath(std::string_view name, int team) {
  Record("OnPlayerDeath", name, team);
  SetValue("portrait." + std::string(name), "dead");
}

void qn_DemolitionUI::ShowPlantGuide(bool show) {
  plantGuide_ = show;
  Record("ShowPlantGuide", show);
  // Both elements are written on each call, so the form that does not suit the device is cleared.
  // With show true, a desktop gets the text naming the key and a hidden button, and a touch device
  // gets the button and an empty text.
  const bool touch = Input::touchSupported();
  SetValue("plantButton", touch && show ? "shown" : "hidden");
  SetValue("plantGuide", !touch && show ? Text::Format("PRESS <b>[{0}]</b> TO PLANT THE BOMB.", Text::ToUpper(plantKeyName)) : "");
}

void qn_DemolitionUI::ShowDefuseGuide(bool show) {
  defuseGuide_ = show;
  Record("ShowDefuseGuide", show);
  const bool touch = Input::touchSupported();
  SetValue("defuseButton", touch && show ? "shown" : "hidden");
  // Planting and defusing share plantKeyName, so a new key reaches either text the next time its
  // guide is shown.
  SetValue("defuseGuide", !touch && show ? Text::Format("PRESS <b>[{0}]</b> TO DEFUSE THE BOMB.", Text::ToUpper(plantKeyName)) : "");
}

void qn_DemolitionUI::ShowProgress(bool show) {
  progress_ = show;
  Record("ShowProgress", show);
}

// Kept without a record. ShowProgress does not reset it, so a reopened panel starts from the last
// fill unless the caller sets another.
void qn_DemolitionUI::SetBarFill(float fill) { barFill_ = fill; }

void qn_DemolitionUI::ShowBombCarrier(bool show) {
  Record("ShowBombCarrier", show);
  SetValue("bombCarrier", show ? "shown" : "hidden");
}

void qn_DemolitionUI::ShowPickUpIndication(bool show) {
  Record("ShowPickUpIndication", show);
  SetValue("pickUpIndication", show ? "shown" : "hidden");
}

void qn_DemolitionUI::ShowWaitingForRound(bool show) {
  Record("ShowWaitingForRound", show);
  SetValue("waitingForRound", show ? "shown" : "hidden");
}

void qn_DemolitionUI::ShowRoundState(bool show, std::string_view text) {
  // Hidden is stored as an empty string, so a text passed with show false is ignored and a second
  // hide compares equal and returns.
  const std::string shown = show ? std::string(text) : std::string();
  if (Value("roundState") == shown) return;
  Record("ShowRoundState", show, text);
  SetValue("roundState", shown);
}

void qn_DemolitionUI::ShowPlanted(bool show, std::string_view text) {
  Record("ShowPlanted", show, text);
  SetValue("planted", show ? std::string(text) : std::string());
}

void qn_DemolitionUI::SetScores(int team1, int team2) {
  Record("SetScores", team1, team2);
  SetValue("team1Score", std::to_string(team1));
  SetValue("team2Score", std::to_string(team2));
}

}  // namespace Kelt

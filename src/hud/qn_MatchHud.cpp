/*
 * Takes the match's display requests, records them and, where there is something to read back,
 * writes a named element. The menu, scoreboard and time text are kept in members as well.
 * SetTimeText and SetChangeTeamOffered skip repeats; the other methods record each call.
 */
#include "hud/qn_MatchHud.h"

#include "platform/engine/device.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_MatchHud);

qn_MatchHud* qn_MatchHud::Instance() { return FindInstance<qn_MatchHud>(); }

void qn_MatchHud::ShowCrosshair(bool show) {
  Record("ShowCrosshair", show);
  SetValue("crosshair", show ? "shown" : "hidden");
}
void qn_MatchHud::ShowPlayerHud(bool show) {
  Record("ShowPlayerHud", show);
  SetValue("playerHud", show ? "shown" : "hidden");
}
void qn_MatchHud::ShowTeamSelection(bool show) {
  Record("ShowTeamSelection", show);
  SetValue("teamSelection", show ? "shown" : "hidden");
}
// These three are plain events: they set no element and no member, so the record is their sole
// trace.
void qn_MatchHud::ShowMatchInfo() { Record("ShowMatchInfo"); }
void qn_MatchHud::FadeIn() { Record("FadeIn"); }
void qn_MatchHud::StartFinalFade() { Record("StartFinalFade"); }
void qn_MatchHud::SetMenuOpen(bool open) {
  menuOpen_ = open;
  Record("SetMenuOpen", open);
}
// Flipped before recording, so the record holds the state after the toggle: from closed, the first
// call records true. A caller that wants a particular state has to check the current one first.
void qn_MatchHud::ToggleScoreboard() {
  scoreboardOpen_ = !scoreboardOpen_;
  Record("ToggleScoreboard", scoreboardOpen_);
}
void qn_MatchHud::ShowMinimap(bool show) { Record("ShowMinimap", show); }
// The element holds the latest line alone, as each new line replaces the one before.
void qn_MatchHud::AddChatLine(std::string_view line) {
  Record("AddChatLine", line);
  SetValue("chat", std::string(line));
}

void qn_MatchHud::ShowWaitingText(std::string_view text) {
  Record("ShowWaitingText", text);
  SetValue("waiting", std::string(text));
}
void qn_MatchHud::HideWaitingText() {
  Record("HideWaitingText");
  SetValue("waiting", "");
}
// Compared with the kept text, so a clock refreshed every frame is recorded once per visible
// change: sixty calls in a row with "02:59" give one record.
void qn_MatchHud::SetTimeText(std::string_view text) {
  if (text == timeText_) return;
  timeText_.assign(text);
  Record("SetTimeText", text);
  SetValue("time", timeText_);
}
// The count is written as given; 0 shows as "0" and does not clear the element. The after-round
// count below uses an element of its own, so the two do not overwrite each other.
void qn_MatchHud::ShowCountdown(int count) {
  Record("ShowCountdown", count);
  SetValue("countdown", std::to_string(count));
}
void qn_MatchHud::ShowAfterRoundCountdown(int count) {
  Record("ShowAfterRoundCountdown", count);
  SetValue("afterRound", std::to_string(count));
}
void qn_MatchHud::ResetRoundDisplay() { Record("ResetRoundDisplay"); }
void qn_MatchHud::HideKillCamera() { Record("HideKillCamera"); }
// The killer and the weapon go to the record, while the element says just whether the camera is
// shown.
void qn_MatchHud::OnKillCam(bool show, std::string_view killer, int gunID) {
  Record("OnKillCam", show, killer, gunID);
  SetValue("killCam", show ? "shown" : "hidden");
}

// The element's name includes the mode's, as in "modeHud." followed by the enum name. Showing one
// mode therefore does not hide another; switching takes a hide and a show.
void qn_MatchHud::ShowModeHud(GameMode mode, bool show) {
  Record("ShowModeHud", EnumName(mode), show);
  SetValue(std::string("modeHud.") + std::string(EnumName(mode)), show ? "shown" : "hidden");
}
void qn_MatchHud::ShowTeamScores(int team1, int team2) {
  Record("ShowTeamScores", team1, team2);
  SetValue("team1Score", std::to_string(team1));
  SetValue("team2Score", std::to_string(team2));
}
// The kills reach the record, but the element carries the name alone.
void qn_MatchHud::ShowLeader(std::string_view name, int kills) {
  Record("ShowLeader", name, kills);
  SetValue("leader", std::string(name));
}
void qn_MatchHud::RemoveUIBot(std::string_view name) { Record("RemoveUIBot", name); }
void qn_MatchHud::ShowFinalPanel(std::string_view title, std::string_view line) {
  Record("ShowFinalPanel", title, line);
  SetValue("finalTitle", std::string(title));
  SetValue("finalLine", std::string(line));
}

void qn_MatchHud::ShowAutoTeamNotice(bool show) { Record("ShowAutoTeamNotice", show); }
void qn_MatchHud::ShowAfkWarning(std::string_view text) {
  Record("ShowAfkWarning", text);
  SetValue("afk", std::string(text));
}
// An empty text is the hidden state here, as with the waiting text; the ping warning uses the
// words "shown" and "hidden" instead, so readers must test the two differently.
void qn_MatchHud::HideAfkWarning() {
  Record("HideAfkWarning");
  SetValue("afk", "");
}
void qn_MatchHud::ShowPingWarning(bool show) {
  Record("ShowPingWarning", show);
  SetValue("pingWarning", show ? "shown" : "hidden");
}
void qn_MatchHud::SetChangeTeamOffered(bool offered) {
  // The element's own text serves as the kept state. The words compared here must match those
  // written below, or a repeated call would look like a change and be recorded again.
  if (Value("changeTeam") == (offered ? "offered" : "hidden")) return;
  Record("SetChangeTeamOffered", offered);
  SetValue("changeTeam", offered ? "offered" : "hidden");
}

}  // namespace Kelt

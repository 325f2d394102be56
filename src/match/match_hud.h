#pragma once
// Recording HUD pieces of the match scene. The logic calls these operations;
// a headless build only records them (platform/hud.h) and keeps the visible
// state that tests and the demo read back.

#include "core/enums.h"
#include "platform/hud.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

// The in-match overlay: crosshair, player HUD, windows, texts and panels.
class qn_MatchHud : public HudPiece {
 public:
  static qn_MatchHud* Instance();

  // Player and windows.
  void ShowCrosshair(bool show);
  void ShowPlayerHud(bool show);
  void ShowTeamSelection(bool show);
  void ShowMatchInfo();
  void FadeIn();
  void StartFinalFade();
  void SetMenuOpen(bool open);
  bool menuOpen() const { return menuOpen_; }
  void ToggleScoreboard();
  bool scoreboardOpen() const { return scoreboardOpen_; }
  void ShowMinimap(bool show);
  void AddChatLine(std::string_view line);

  // Texts of the clock.
  void ShowWaitingText(std::string_view text);
  void HideWaitingText();
  // Written only when the text changes (called every frame).
  void SetTimeText(std::string_view text);
  void ShowCountdown(int count);
  void ShowAfterRoundCountdown(int count);
  void ResetRoundDisplay();
  void HideKillCamera();

  // Mode panels.
  void ShowModeHud(GameMode mode, bool show);
  void ShowTeamScores(int team1, int team2);
  void ShowLeader(std::string_view name, int kills);
  void ShowFinalPanel(std::string_view title, std::string_view line);

  // Notices and warnings.
  void ShowAutoTeamNotice(bool show);
  void ShowAfkWarning(std::string_view text);
  void HideAfkWarning();
  void ShowPingWarning(bool show);

  // Whether the change-team button is offered (read by the menu's drawing).
  void SetChangeTeamOffered(bool offered);

 private:
  std::string timeText_;
  bool menuOpen_ = false;
  bool scoreboardOpen_ = false;
};

// One line of the kill-feed list as the HUD shows it.
struct KillFeedLine {
  std::string text;     // composed rich text
  std::string icon;     // weapon icon or custom icon name; "" for none
  bool headShot = false;
  double shownAt = 0.0;  // device time
};

// The kill-feed list and the large local-kill display.
class qn_KillFeedHud : public HudPiece {
 public:
  static qn_KillFeedHud* Instance();
  static constexpr double kEntrySeconds = 10.0;

  void AddEntry(KillFeedLine line);
  // Entries still on screen at device time `now`.
  std::vector<const KillFeedLine*> VisibleEntries(double now) const;
  const std::vector<KillFeedLine>& entries() const { return entries_; }

  // Individual style: one panel; Multiple style: one small entry per kill.
  void ShowLocalKill(std::string_view victim, std::string_view title, std::string_view scoreLine);
  void AddLocalKillEntry(std::string_view victim, std::string_view weapon, bool headShot);

 private:
  std::vector<KillFeedLine> entries_;
};

// The results panel of a one-match room.
class qn_ResultsHud : public HudPiece {
 public:
  static qn_ResultsHud* Instance();
  void SetField(std::string_view field, std::string_view text);
  void ShowPanel();
};

// The free camera shown while the local player has no character.
class qn_RoomCamera : public HudPiece {
 public:
  static qn_RoomCamera* Instance();
  void SetActive(bool active);
  bool active() const { return active_; }
  void ResetRotation();
  void SetControl(bool enabled);

 private:
  bool active_ = true;
};

}  // namespace Kelt

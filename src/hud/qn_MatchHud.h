#pragma once
// The in-match overlay of a headless build: it records what the logic asks
// it to show (platform/engine/hud.h) and keeps the visible state that tests
// and apps read back.

#include "core/enums.h"
#include "platform/engine/hud.h"

#include <string>
#include <string_view>

namespace Kelt {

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
  // The kill camera's panel: shown at the local player's death with the
  // killer and the weapon, hidden at respawn.
  void OnKillCam(bool show, std::string_view killer, int gunID);

  // Mode panels.
  void ShowModeHud(GameMode mode, bool show);
  void ShowTeamScores(int team1, int team2);
  void ShowLeader(std::string_view name, int kills);
  // The scoreboard drops a bot's line.
  void RemoveUIBot(std::string_view name);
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

}  // namespace Kelt

#pragma once
// The kill-feed list and the large local-kill display, recorded.

#include "platform/engine/hud.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

// One line of the kill-feed list as the HUD shows it.
struct KillFeedLine {
  std::string text;     // composed rich text
  std::string icon;     // weapon icon or custom icon name; "" for none
  bool headShot = false;
  double shownAt = 0.0;  // device time
  // A weapon kill's parts, for readers that are not a screen (text: empty).
  std::string killer, killed;
  int gunID = 0;
  bool weaponKill = false;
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

}  // namespace Kelt

/*
 * Keeps the kill-feed lines in order of arrival and filters them by age on request; the local-kill
 * display is recorded without being kept.
 */
#include "hud/qn_KillFeedHud.h"

#include "platform/engine/device.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_KillFeedHud);

qn_KillFeedHud* qn_KillFeedHud::Instance() { return FindInstance<qn_KillFeedHud>(); }

void qn_KillFeedHud::AddEntry(KillFeedLine line) {
  // Recorded before the move below empties the line's strings into the list.
  Record("AddEntry", line.text, line.icon, line.headShot);
  entries_.push_back(std::move(line));
}

// The pointers lead into entries_, so use them before the next AddEntry, which may reallocate the
// vector.
std::vector<const KillFeedLine*> qn_KillFeedHud::VisibleEntries(double now) const {
  std::vector<const KillFeedLine*> out;
  // A line shown at 20.0 is still returned at 29.9 but not at 30.0; it stays in entries_ all the
  // same.
  for (auto& e : entries_)
    if (now - e.shownAt < kEntrySeconds) out.push_back(&e);
  return out;
}

void qn_KillFeedHud::ShowLocalKill(std::string_view victim, std::string_view title, std::string_view scoreLine) {
  Record("ShowLocalKill", victim, title, scoreLine);
}
void qn_KillFeedHud::AddLocalKillEntry(std::string_view victim, std::string_view weapon, bool headShot) {
  Record("AddLocalKillEntry", victim, weapon, headShot);
}

}  // namespace Kelt

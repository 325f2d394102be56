#pragma once
// Counts the local player's kills since his last death, queues the
// announcement of each and hands the streak to the ability handler.
// One per match scene.
//
// Called on: the local member (the local-kill and local-death events).

#include "core/event_records.h"
#include "core/kill_streak_info.h"
#include "platform/engine/component.h"

#include <deque>
#include <optional>

namespace Kelt {

class qn_KillStreakManager : public Component {
 public:
  int currentStreak = 0;
  // Copies of the asset's entries: the last one is reused for every later
  // kill, and each queued copy keeps its own kill number.
  std::deque<KillStreakInfo> queueNotifiers;

  static qn_KillStreakManager* Instance();

  void OnLocalKill(const KillInfo& info);
  // The streak ends; unlocked abilities are kept.
  void OnLocalPlayerDeath();
  // Takes the next queued announcement, none when the queue is empty.
  std::optional<KillStreakInfo> GetQueueNotifier();

  void OnEnable() override;
  void OnDisable() override;

 private:
  bool listening_ = false;
};

}  // namespace Kelt

#pragma once
// Kill streaks on several devices (links of 40 ms latency): a room on a real map with the streak
// counter, the ability handler and their screens, characters spawned in
// teams, and helpers to credit kills, press keys and read each member's
// streak state.

#include "player/combat_fixture.h"

#include "core/cursor_utility.h"
#include "core/event_handler.h"
#include "hud/qn_MiniMap.h"
#include "hud/qn_MiniMapItem.h"
#include "killstreak/qn_AbilityUIBinding.h"
#include "killstreak/qn_AbilityUnlockNotifier.h"
#include "killstreak/qn_KillNotifier.h"
#include "killstreak/qn_KillNotifierData.h"
#include "killstreak/qn_KillStreakAbilityUI.h"
#include "killstreak/qn_KillStreakData.h"
#include "killstreak/qn_KillStreakHandler.h"
#include "killstreak/qn_KillStreakManager.h"
#include "platform/engine/input.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelt_streak_test {

using namespace kelt_match_test;

class StreakSim : public kelt_combat_test::CombatSim {
 public:
  explicit StreakSim(uint64_t seed = 21) : CombatSim(seed) {}

  // Members in one room of `mode` on Outpost, each in its team (All for
  // free-for-all), spawned.
  std::vector<Member> Start(const std::vector<std::pair<std::string, Team>>& names, const std::string& mode = "TDM") {
    return CombatSim::Start(names, kelt_combat_test::FightRules(mode));
  }

  // One frame with the key down, then released.
  void Press(Member& m, KeyCode k) {
    m.device->input().SetKey(k, true);
    sim.Step();
    m.device->input().SetKey(k, false);
    sim.Step();
  }
};

// The local-kill event on m, as the killer's member raises it.
inline void Kill(Member& m, bool headShot = false) {
  m.On([&] {
    KillInfo k;
    k.Killer = m.name;
    k.Killed = "Someone";
    k.KillMethod = "M4A1";
    k.byHeadShot = headShot;
    qn_EventHandler::FireLocalKillEvent(k);
    return 0;
  });
}

inline void Die(Member& m) {
  m.On([] {
    qn_EventHandler::PlayerLocalDeathEvent();
    return 0;
  });
}

// m's own copy of the abilities asset, edited by `edit`.
inline void EditAbilities(Member& m, const std::function<void(qn_KillStreakData&)>& edit) {
  m.On([&] {
    edit(qn_KillStreakData::Instance());
    return 0;
  });
}

inline qn_KillstreakAbilityInfo* Ability(Member& m, AbilityType id) {
  return m.On([&] { return qn_KillStreakData::Instance().GetAbility(id); });
}

inline qn_KillStreakHandler* Handler(Member& m) { return m.Get<qn_KillStreakHandler>(); }
inline qn_KillNotifier* Notifier(Member& m) { return m.Get<qn_KillNotifier>(); }
inline qn_KillStreakAbilityUI* AbilityUI(Member& m) { return m.Get<qn_KillStreakAbilityUI>(); }

// The texts m's ability screen announced executers with, in order.
inline std::vector<std::string> ExecuterNotices(Member& m) {
  std::vector<std::string> out;
  for (auto& c : AbilityUI(m)->calls())
    if (c.name == "ShowExecuterNotifier") out.push_back(c.args[0] + (c.args[1] == "true" ? " [friendly]" : " [enemy]"));
  return out;
}

// m's minimap item of `other`'s character, or null.
inline qn_MiniMapItem* ItemOf(Member& m, Member& other) {
  return m.On([&]() -> qn_MiniMapItem* {
    for (auto& a : qn_GameManager::Instance()->OthersActorsInScene)
      if (a.Name == other.name && a.Actor) return a.Actor->gameObject().GetComponentInChildren<qn_MiniMapItem>(true);
    return nullptr;
  });
}

}  // namespace kelt_streak_test

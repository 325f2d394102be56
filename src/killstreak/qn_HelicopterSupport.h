#pragma once
// Helicopter support: a networked helicopter flies in above its owner,
// follows him, shoots the enemies it sees and flies back when its time is
// over. A synchronised ability: every member runs this executer and
// announces it; only the owner creates the helicopter.
//
// Called on: every member.

#include "killstreak/qn_KillStreakAbilityBase.h"
#include "platform/engine/object.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_HelicopterSupport : public qn_KillStreakAbilityBase {
 public:
  std::string helicopterPrefab = "SupportHelicopter";  // network instantiation key
  KELT_FIELDS(qn_HelicopterSupport, helicopterPrefab)

  Ref<GameObject> instancedHelicopter;  // owner only

  static constexpr float kArrivalHeight = 75.f;     // metres above the owner where it appears
  static constexpr float kArrivalDistance = 650.f;  // metres along +z
  static constexpr float kFlyBackTime = 15.f;       // seconds before it goes
  static constexpr std::string_view kFriendlyText = "FRIENDLY HELICOPTER SUPPORT IN COMING";
  static constexpr std::string_view kEnemyText = "ENEMY HELICOPTER SUPPORT IN COMING";

  void Initialitate(float duration, int actor) override;
  void CallSupport();
  void OnFinish();
};

}  // namespace Kelt

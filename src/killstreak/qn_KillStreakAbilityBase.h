#pragma once
// Base of every streak ability's executer: the scene object created when an
// ability is used (on every member for a synchronised ability, on its
// owner only otherwise).

#include "core/kill_streak_info.h"
#include "platform/engine/component.h"
#include "platform/net/network_value.h"

namespace Kelt {

class qn_KillStreakAbilityBase : public Component {
 public:
  float aliveTime = 0.f;  // seconds it works (the ability's WorkingTime)
  int playerActor = 0;    // actor number of the member who used the ability
  NetTable Data;          // the event 109 payload it was created from, when any
  qn_KillstreakAbilityInfo* AbilityInfo = nullptr;  // the record in this device's "KillStreakData"

  // Starts the executer. Base: stores both.
  virtual void Initialitate(float duration, int actor);
  // Base: true.
  virtual bool CancelOperation();

  // A synchronised executer's start from event 109: keeps the payload, the
  // user and the record, then Initialitate(WorkingTime, actor).
  void SendData(const NetTable& payload, int actor, qn_KillstreakAbilityInfo& info);

  // The owner is this device's local member.
  bool isLocalOwner() const;
};

}  // namespace Kelt

/*
 * Holds what a streak ability's executer needs to know about its use: duration, user, payload and
 * settings record.
 */
#include "killstreak/qn_KillStreakAbilityBase.h"

#include "platform/engine/device.h"
#include "platform/net/network.h"

namespace Kelt {

void qn_KillStreakAbilityBase::Initialitate(float duration, int actor) {
  aliveTime = duration;
  playerActor = actor;
}

bool qn_KillStreakAbilityBase::CancelOperation() { return true; }

void qn_KillStreakAbilityBase::SendData(const NetTable& payload, int actor, qn_KillstreakAbilityInfo& info) {
  // Stored before Initialitate runs, so an override can already read the payload and the record.
  Data = payload;
  playerActor = actor;
  AbilityInfo = &info;
  Initialitate(info.WorkingTime, actor);
}

bool qn_KillStreakAbilityBase::isLocalOwner() const {
  return playerActor != 0 && playerActor == NetworkClient::Current().localActorNumber();
}

}  // namespace Kelt

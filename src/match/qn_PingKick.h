#pragma once
// The HUD's ping check: every 5 s while the room has a ping limit; a ping
// at or above the limit shows the warning and, unless it drops again,
// leaves the room 11 s after the first high reading.

#include "core/network_helper.h"

namespace Kelt {

class qn_PingKick : public qn_NetworkHelper {
 public:
  float CheckInterval = 5.f;  // seconds
  float KickDelay = 11.f;     // seconds from the first high reading
  KELT_FIELDS(qn_PingKick, CheckInterval, KickDelay)

  int MaxRoomPing = 0;  // milliseconds, from "rMp"; 0: no limit
  bool startKickingByPing = false;

  static qn_PingKick* Instance();

  void CheckPing();
  void StartPingKick();
  // Leaving for another reason: no kick check may fire any more.
  void CancelPendingKick();

  void OnEnable() override;
  void OnDisable() override;

 private:
  bool leaving_ = false;
};

}  // namespace Kelt

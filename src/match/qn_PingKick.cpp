/*
 * Checks the ping at intervals against the room's limit, warns on the HUD, and leaves the match if
 * the ping has not dropped below the limit at a check before the kick delay expires.
 */
#include "match/qn_PingKick.h"

#include "core/properties_keys.h"
#include "core/room_network.h"
#include "hud/qn_MatchHud.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PingKick);

qn_PingKick* qn_PingKick::Instance() { return FindInstance<qn_PingKick>(); }

void qn_PingKick::OnEnable() {
  MaxRoomPing = MatchNet::RoomInt(PropertiesKeys::MaxPing).value_or(0);
  // A missing or zero limit turns the checks off.
  if (MaxRoomPing > 0 && !leaving_) InvokeRepeating("CheckPing", 0.f, CheckInterval, [this] { CheckPing(); });
}

void qn_PingKick::OnDisable() { CancelInvoke(); }

void qn_PingKick::CheckPing() {
  if (leaving_) return;
  const int ping = MatchNet::Client().GetPing();
  qn_MatchHud* hud = qn_MatchHud::Instance();
  // A ping equal to the limit is too high: with a limit of 200, only 199 or less cancels the
  // pending kick.
  if (ping < MaxRoomPing) {
    if (hud) hud->ShowPingWarning(false);
    if (startKickingByPing) {
      CancelInvoke("StartPingKick");
      startKickingByPing = false;
    }
    return;
  }
  if (hud) hud->ShowPingWarning(true);
  // The flag keeps later bad checks from scheduling another kick.
  if (!startKickingByPing) {
    Invoke("StartPingKick", KickDelay, [this] { StartPingKick(); });
    startKickingByPing = true;
  }
}

void qn_PingKick::StartPingKick() {
  if (leaving_) return;
  leaving_ = true;
  CancelInvoke();
  if (qn_RoomNetwork* rn = qn_RoomNetwork::Instance()) rn->OnPingKick();
  if (qn_GameManager* gm = qn_GameManager::Instance()) gm->LeaveMatch(LeaveReason::Ping, false);
  else if (MatchNet::InRoom()) MatchNet::Client().LeaveRoom();
}

void qn_PingKick::CancelPendingKick() {
  // Marking the member as leaving also stops OnEnable from starting the checks again.
  leaving_ = true;
  startKickingByPing = false;
  CancelInvoke();
}

}  // namespace Kelt

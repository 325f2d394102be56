/*
 * Shows enemies on the minimap for a limited time when the owner is on the local player's team.
 * All running UAVs share the handler's activeAUVs count: each friendly one adds itself once and
 * takes itself off in OnFinish, and the enemy items are hidden only when none is left.
 */
#include "killstreak/qn_UAV.h"

#include "core/extensions.h"
#include "killstreak/qn_KillStreakAbilityUI.h"
#include "killstreak/qn_KillStreakHandler.h"
#include "platform/net/network.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_UAV);

void qn_UAV::Initialitate(float duration, int actor) {
  qn_KillStreakAbilityBase::Initialitate(duration, actor);
  Invoke("OnFinish", duration, [this] { OnFinish(); });
  // Must come before the notifier, which picks its text by the isActiveForLocal flag set here.
  ShowEnemysInMiniMap(true);
  if (qn_KillStreakAbilityUI* ui = qn_KillStreakAbilityUI::Instance())
    ui->ShowExecuterNotifier(isActiveForLocal ? kFriendlyText : kEnemyText, isActiveForLocal, AbilityInfo);
}

void qn_UAV::ShowEnemysInMiniMap(bool show) {
  NetworkClient& c = NetworkClient::Current();
  // A member who left has no team: its UAV works for nobody.
  const NetPlayer* owner = c.FindPlayer(playerActor);
  if (!owner || qn_Extensions::GetPlayerTeam(owner) != qn_Extensions::GetPlayerTeam(c.localPlayer())) return;
  qn_KillStreakHandler* handler = qn_KillStreakHandler::Instance();
  if (!handler) return;
  if (show && !isActiveForLocal) {
    isActiveForLocal = true;
    ++handler->activeAUVs;
  }
  handler->ShowEnemyItems(show);
}

void qn_UAV::OnFinish() {
  // A second call would lower the shared count twice.
  if (finished_) return;
  finished_ = true;
  if (qn_KillStreakHandler* handler = qn_KillStreakHandler::Instance()) {
    // With two friendly UAVs, the first to end lowers the count from 2 to 1 and the enemies stay
    // visible; the second brings it to 0 and hides them.
    if (isActiveForLocal) --handler->activeAUVs;
    if (handler->activeAUVs <= 0) handler->ShowEnemyItems(false);
  }
  Kelt::Destroy(&gameObject());
}

}  // namespace Kelt

/*
 * Each local kill raises the count, looks up the announcement entry for that count and queues a
 * copy of it with the kill's details. The notifier is started only from an idle queue; further
 * entries are then drawn through GetQueueNotifier. The ability handler hears of every kill, even
 * one with no entry, while the local player's death resets the count.
 */
#include "killstreak/qn_KillStreakManager.h"

#include "core/event_handler.h"
#include "core/extensions.h"
#include "killstreak/qn_KillNotifier.h"
#include "killstreak/qn_KillNotifierData.h"
#include "killstreak/qn_KillStreakHandler.h"
#include "platform/engine/scene.h"
#include "platform/net/network.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_KillStreakManager);

qn_KillStreakManager* qn_KillStreakManager::Instance() { return FindInstance<qn_KillStreakManager>(); }

void qn_KillStreakManager::OnEnable() {
  // Keeps each handler registered once however often enabling is repeated.
  if (listening_) return;
  listening_ = true;
  qn_EventHandler::onLocalKill().Add<&qn_KillStreakManager::OnLocalKill>(this);
  qn_EventHandler::onLocalPlayerDeath().Add<&qn_KillStreakManager::OnLocalPlayerDeath>(this);
}

void qn_KillStreakManager::OnDisable() {
  if (!listening_) return;
  listening_ = false;
  qn_EventHandler::onLocalKill().Remove<&qn_KillStreakManager::OnLocalKill>(this);
  qn_EventHandler::onLocalPlayerDeath().Remove<&qn_KillStreakManager::OnLocalPlayerDeath>(this);
}

void qn_KillStreakManager::OnLocalKill(const KillInfo& info) {
  // Raised before the lookup, so the first kill after a death asks for entry 1, not 0.
  ++currentStreak;
  if (const KillStreakInfo* entry = qn_KillNotifierData::Instance().GetKillStreakInfo(currentStreak)) {
    KillStreakInfo queued = *entry;
    queued.killID = currentStreak;
    queued.info = info;
    if (queued.ExtraScore > 0) qn_Extensions::PostScore(NetworkClient::Current().localPlayer(), queued.ExtraScore);
    queueNotifiers.push_back(std::move(queued));
    // A size of 1 after the push means the queue was empty; with 2 or more, an earlier entry is
    // still waiting.
    if (queueNotifiers.size() <= 1)
      if (qn_KillNotifier* notifier = qn_KillNotifier::Instance()) notifier->Show();
  }
  if (qn_KillStreakHandler* handler = qn_KillStreakHandler::Instance()) handler->OnNewKill(currentStreak);
}

void qn_KillStreakManager::OnLocalPlayerDeath() {
  currentStreak = 0;
  if (qn_KillNotifier* notifier = qn_KillNotifier::Instance()) notifier->Hide();
}

std::optional<KillStreakInfo> qn_KillStreakManager::GetQueueNotifier() {
  if (queueNotifiers.empty()) return std::nullopt;
  // Moved out first, because pop_front destroys the element.
  KillStreakInfo next = std::move(queueNotifiers.front());
  queueNotifiers.pop_front();
  return next;
}

}  // namespace Kelt

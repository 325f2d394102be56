/*
 * Holds the timed tip rotation and the two input-state queries that motion components share.
 */
#include "weapons/weapon_motion.h"

#include "core/game_data.h"
#include "match/qn_RoomMenu.h"
#include "platform/engine/time.h"

namespace Kelt {

Routine TipRoutine(Ref<Transform> node, Vector3 euler, float seconds) {
  Transform* t = node.get();
  if (!t) co_return;
  const Quaternion from = t->localRotation();
  const Quaternion to = from * Quat::Euler(euler);
  for (float e = 0.f; e < seconds;) {
    e += Time::deltaTime();
    // The reference is resolved again after each wait because the node may be gone by then.
    // Starting from the stored rotation keeps other per-frame changes from accumulating.
    if (Transform* n = node.get()) n->SetLocalRotation(Quat::Slerp(from, to, seconds > 0.f ? e / seconds : 1.f));
    else co_return;
    co_await NextFrame{};
  }
}

bool LookInputOpen() { return qn_RoomMenu::CursorLockReported(); }
bool ChatInputOpen() { return qn_GameData::Instance().isChating; }

}  // namespace Kelt

/*
 * Holds a ladder's glide target and reuse delay for the controller that climbs it. Start names the
 * two trigger objects and OfTrigger relies on those names to find the ladder. Selecting a point
 * makes it pending until SetPending clears it.
 */
#include "player/qn_Ladder.h"

#include "platform/engine/time.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_Ladder);

void qn_Ladder::Start() {
  if (Collider* c = TopCollider.get()) c->gameObject().SetName(std::string(kTopTrigger));
  if (Collider* c = BottomCollider.get()) c->gameObject().SetName(std::string(kBottomTrigger));
}

bool qn_Ladder::CanUse() const { return Time::time() - LastTime > kReuseDelay; }

Transform* qn_Ladder::PendingPoint() const {
  // A ladder with fewer than three points gives null for a missing one.
  if (!hasPending_ || CurrentPoint < 0 || CurrentPoint >= static_cast<int>(Points.size())) return nullptr;
  return Points[static_cast<size_t>(CurrentPoint)].get();
}

void qn_Ladder::Select(int point) {
  CurrentPoint = point;
  hasPending_ = true;
}

void qn_Ladder::ToBottom() { Select(0); }
void qn_Ladder::ToMiddle() { Select(1); }
void qn_Ladder::SetToTop() {
  Select(2);
  LastTime = Time::time();
}
void qn_Ladder::JumpOut() { LastTime = Time::time(); }

qn_Ladder* qn_Ladder::OfTrigger(const Collider& trigger, bool* isTop) {
  const std::string& n = trigger.gameObject().name();
  const bool top = n == kTopTrigger;
  if (!top && n != kBottomTrigger) return nullptr;
  qn_Ladder* ladder = trigger.GetComponentInParent<qn_Ladder>();
  if (!ladder) return nullptr;
  // The name alone is not enough: the collider must be the one assigned to that end.
  if (top ? ladder->TopCollider.get() != &trigger : ladder->BottomCollider.get() != &trigger) return nullptr;
  if (isTop) *isTop = top;
  return ladder;
}

}  // namespace Kelt

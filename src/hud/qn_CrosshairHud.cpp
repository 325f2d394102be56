/*
 * Setters compare the new state with the kept one and return early when they match, so callers can
 * repeat a state every frame without filling the record.
 */
#include "hud/qn_CrosshairHud.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CrosshairHud);

qn_CrosshairHud* qn_CrosshairHud::Instance() { return FindInstance<qn_CrosshairHud>(); }

void qn_CrosshairHud::ChangeType(int type) {
  if (type == type_) return;
  type_ = type;
  Record("ChangeType", type);
}
void qn_CrosshairHud::OnAim(bool aiming) {
  if (aiming == aiming_) return;
  aiming_ = aiming;
  Record("OnAim", aiming);
}
void qn_CrosshairHud::Block(bool blocked) {
  if (blocked == blocked_) return;
  blocked_ = blocked;
  Record("Block", blocked);
}
void qn_CrosshairHud::SetCrouch(bool crouching) {
  if (crouching == crouching_) return;
  crouching_ = crouching;
  Record("SetCrouch", crouching);
}
// The fill is stored on each call but does not count as a change: a shown bar going from 0.2 to
// 0.3 records nothing, while showing or hiding it does.
void qn_CrosshairHud::SetAutoFireBar(bool shown, float fill) {
  const bool changed = shown != barShown_;
  barShown_ = shown;
  barFill_ = fill;
  if (changed) Record("SetAutoFireBar", shown);
}

}  // namespace Kelt

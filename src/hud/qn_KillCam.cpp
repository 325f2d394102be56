/*
 * Records what the kill camera is pointed at and keeps no state. The pelvis may be null, as it is
 * merely tested, while PositionedAndLookAt reads the target's position at the moment of the call.
 */
#include "hud/qn_KillCam.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_KillCam);

void qn_KillCam::SetTarget(int killerActor, DamageCause cause, std::string_view killer, Transform* pelvis) {
  Record("SetTarget", killerActor, EnumName(cause), killer, pelvis != nullptr);
}

void qn_KillCam::PositionedAndLookAt(Transform& target) { Record("PositionedAndLookAt", target.position()); }

}  // namespace Kelt

/*
 * Clamps joystick input to [-1, 1] on each axis, counts button presses and registers the touch
 * controls as components.
 */
#include "platform/engine/touch.h"

#include <algorithm>

namespace Kelt {

void TouchJoystick::Set(const Vector2& v) { value_ = {std::clamp(v.x, -1.f, 1.f), std::clamp(v.y, -1.f, 1.f)}; }

void TouchButton::Press() {
  held_ = true;
  ++clicks_;
  if (onClick) onClick();
}

KELT_REGISTER_COMPONENT(TouchJoystick);
KELT_REGISTER_COMPONENT(TouchPad);
KELT_REGISTER_COMPONENT(TouchButton);

}  // namespace Kelt

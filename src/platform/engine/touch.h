#pragma once
// The on-screen controls of a touch device: a joystick, a look pad and
// buttons. A headless device has no screen to touch, so they stay at rest
// (zero, released) unless a driver or a test moves them.

#include "platform/engine/component.h"

#include <functional>

namespace Kelt {

// A thumb stick: each axis in [-1, 1].
class TouchJoystick : public Component {
 public:
  void Set(const Vector2& value);
  float Horizontal() const { return value_.x; }
  float Vertical() const { return value_.y; }
  const Vector2& value() const { return value_; }

 private:
  Vector2 value_{0.f};
};

// A look pad: the drag of this frame, in the units of the mouse axes.
class TouchPad : public Component {
 public:
  void SetDelta(const Vector2& d) { delta_ = d; }
  const Vector2& delta() const { return delta_; }

 private:
  Vector2 delta_{0.f};
};

// A button: held state and a click handler (called when it is pressed).
class TouchButton : public Component {
 public:
  std::function<void()> onClick;
  void Press();
  void Release() { held_ = false; }
  bool held() const { return held_; }
  int clicks() const { return clicks_; }

 private:
  bool held_ = false;
  int clicks_ = 0;
};

}  // namespace Kelt

#pragma once
// Input of one device: keys, mouse buttons, named axes, pointer and touch.
// A headless device is driven by a driver function run at the start of each
// frame (a script of timed actions, an autopilot, a test) or by direct sets.
// Named axes: "Horizontal", "Vertical", "Mouse X", "Mouse Y", "Mouse ScrollWheel".

#include "platform/engine/math.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

enum class KeyCode : uint16_t {
  None,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Alpha0, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
  Space, Return, KeypadEnter, Escape, Tab, Backspace, LeftShift, RightShift, LeftControl, RightControl, LeftAlt, RightAlt,
  UpArrow, DownArrow, LeftArrow, RightArrow,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Mouse0, Mouse1, Mouse2,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  Count
};

// The member name of a key ("Keypad0", "A"); "" for Count and beyond.
std::string_view KeyCodeName(KeyCode k);
// The key with exactly this name, if any.
std::optional<KeyCode> KeyCodeFromName(std::string_view name);

class InputState {
 public:
  using Driver = std::function<void(InputState&, uint64_t frame, double time)>;

  // Driving.
  void SetDriver(Driver d) { driver_ = std::move(d); }
  void SetKey(KeyCode k, bool down) { next_[static_cast<size_t>(k)] = down; }
  void SetMouseButton(int button, bool down);
  void SetAxis(const std::string& name, float value) { axes_[name] = value; }
  void SetPointer(const Vector2& p) { pointer_ = p; }
  void SetTouchSupported(bool t) { touchSupported_ = t; }
  void SetTouchCount(int n) { touchCount_ = n; }
  void ReleaseAll();
  // Called by the frame loop: runs the driver and latches this frame's edges.
  void BeginFrame(uint64_t frame, double time);

  // Queries.
  bool GetKey(KeyCode k) const { return cur_[static_cast<size_t>(k)]; }
  bool GetKeyDown(KeyCode k) const { return cur_[static_cast<size_t>(k)] && !prev_[static_cast<size_t>(k)]; }
  bool GetKeyUp(KeyCode k) const { return !cur_[static_cast<size_t>(k)] && prev_[static_cast<size_t>(k)]; }
  bool GetMouseButton(int b) const;
  bool GetMouseButtonDown(int b) const;
  bool GetMouseButtonUp(int b) const;
  // Named axes are looked up without building a string (read every frame).
  float GetAxis(std::string_view name) const;
  float GetAxisRaw(std::string_view name) const { return GetAxis(name); }
  bool anyKey() const;
  bool anyKeyDown() const;
  Vector2 mousePosition() const { return pointer_; }
  bool touchSupported() const { return touchSupported_; }
  int touchCount() const { return touchCount_; }

 private:
  static constexpr size_t kKeys = static_cast<size_t>(KeyCode::Count);
  std::array<bool, kKeys> cur_{}, prev_{}, next_{};
  std::map<std::string, float, std::less<>> axes_;
  Vector2 pointer_{0.f};
  bool touchSupported_ = false;
  int touchCount_ = 0;
  Driver driver_;
};

// A script of timed input actions (time in seconds of device time).
class InputScript {
 public:
  InputScript& At(double time, std::function<void(InputState&)> action);
  InputScript& Hold(double from, double to, KeyCode key);
  InputState::Driver driver() const;

 private:
  struct Step {
    double time;
    std::function<void(InputState&)> action;
  };
  std::vector<Step> steps_;
};

namespace Input {
bool GetKey(KeyCode k);
bool GetKeyDown(KeyCode k);
bool GetKeyUp(KeyCode k);
bool GetMouseButton(int b);
bool GetMouseButtonDown(int b);
bool GetMouseButtonUp(int b);
float GetAxis(std::string_view name);
float GetAxisRaw(std::string_view name);
bool anyKey();
bool anyKeyDown();
Vector2 mousePosition();
bool touchSupported();
int touchCount();
}  // namespace Input

}  // namespace Kelt

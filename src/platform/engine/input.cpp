/*
 * Turns key changes into a steady per-frame picture that game code can query. BeginFrame, called
 * once per Tick before the hooks, lets the driver act and then shifts the key states along: next_
 * becomes cur_, and cur_ becomes prev_. Comparing the last two is how a fresh press is told from a
 * held key. InputScript builds such a driver from timed steps, and the Input functions forward to
 * the current device.
 */
#include "platform/engine/input.h"

#include "platform/engine/device.h"

#include <algorithm>
#include <iterator>

namespace Kelt {

namespace {
// Indexed by the KeyCode value, so the order must follow the enum. The assertion below checks the
// count, not the order.
constexpr std::string_view kKeyNames[] = {
    "None",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V",
    "W", "X", "Y", "Z",
    "Alpha0", "Alpha1", "Alpha2", "Alpha3", "Alpha4", "Alpha5", "Alpha6", "Alpha7", "Alpha8", "Alpha9",
    "Space", "Return", "KeypadEnter", "Escape", "Tab", "Backspace", "LeftShift", "RightShift", "LeftControl",
    "RightControl", "LeftAlt", "RightAlt",
    "UpArrow", "DownArrow", "LeftArrow", "RightArrow",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Mouse0", "Mouse1", "Mouse2",
    "Keypad0", "Keypad1", "Keypad2", "Keypad3", "Keypad4", "Keypad5", "Keypad6", "Keypad7", "Keypad8", "Keypad9"};
static_assert(std::size(kKeyNames) == static_cast<size_t>(KeyCode::Count), "one name per key");

KeyCode MouseKey(int b) {
  switch (b) {
    case 0: return KeyCode::Mouse0;
    case 1: return KeyCode::Mouse1;
    case 2: return KeyCode::Mouse2;
    default: return KeyCode::None;
  }
}
}  // namespace

std::string_view KeyCodeName(KeyCode k) {
  const auto i = static_cast<size_t>(k);
  return i < std::size(kKeyNames) ? kKeyNames[i] : std::string_view();
}

// The match is exact, including case. An unknown name gives nullopt, which differs from "None", a
// valid name.
std::optional<KeyCode> KeyCodeFromName(std::string_view name) {
  for (size_t i = 0; i < std::size(kKeyNames); ++i)
    if (kKeyNames[i] == name) return static_cast<KeyCode>(i);
  return std::nullopt;
}

void InputState::SetMouseButton(int b, bool down) {
  KeyCode k = MouseKey(b);
  if (k != KeyCode::None) SetKey(k, down);
}

// Keys read as released from the next BeginFrame, but axes drop to zero at once, since GetAxis
// reads them directly.
void InputState::ReleaseAll() {
  next_.fill(false);
  for (auto& [k, v] : axes_) v = 0.f;
}

void InputState::BeginFrame(uint64_t frame, double time) {
  // Runs before the shift, so what the driver leaves in next_ counts in this frame. next_ is not
  // cleared, so a held key stays held until something changes it.
  if (driver_) driver_(*this, frame, time);
  prev_ = cur_;
  cur_ = next_;
}

bool InputState::GetMouseButton(int b) const { return MouseKey(b) != KeyCode::None && GetKey(MouseKey(b)); }
bool InputState::GetMouseButtonDown(int b) const { return MouseKey(b) != KeyCode::None && GetKeyDown(MouseKey(b)); }
bool InputState::GetMouseButtonUp(int b) const { return MouseKey(b) != KeyCode::None && GetKeyUp(MouseKey(b)); }

float InputState::GetAxis(std::string_view name) const {
  auto it = axes_.find(name);
  return it == axes_.end() ? 0.f : it->second;
}

// Skips index 0, which is None and not a real key.
bool InputState::anyKey() const { return std::any_of(cur_.begin() + 1, cur_.end(), [](bool b) { return b; }); }
bool InputState::anyKeyDown() const {
  for (size_t i = 1; i < kKeys; ++i)
    if (cur_[i] && !prev_[i]) return true;
  return false;
}

InputScript& InputScript::At(double time, std::function<void(InputState&)> action) {
  steps_.push_back({time, std::move(action)});
  // Stable, so steps with equal times run in the order they were added: Hold(1, 2, k) then Hold(2,
  // 3, k) releases and then presses at 2.
  std::stable_sort(steps_.begin(), steps_.end(), [](auto& a, auto& b) { return a.time < b.time; });
  return *this;
}

InputScript& InputScript::Hold(double from, double to, KeyCode key) {
  At(from, [key](InputState& s) { s.SetKey(key, true); });
  return At(to, [key](InputState& s) { s.SetKey(key, false); });
}

InputState::Driver InputScript::driver() const {
  // The driver owns a copy of the steps, so a later At does not reach it.
  auto steps = std::make_shared<std::vector<Step>>(steps_);
  // Shared, so copies of one driver advance together. A step runs in the first frame at or past
  // its time: with frames at 0.9 and 1.1, a step at 1.0 runs at 1.1.
  auto next = std::make_shared<size_t>(0);
  return [steps, next](InputState& s, uint64_t, double time) {
    while (*next < steps->size() && (*steps)[*next].time <= time + 1e-9) (*steps)[(*next)++].action(s);
  };
}

namespace Input {
bool GetKey(KeyCode k) { return Device::Current().input().GetKey(k); }
bool GetKeyDown(KeyCode k) { return Device::Current().input().GetKeyDown(k); }
bool GetKeyUp(KeyCode k) { return Device::Current().input().GetKeyUp(k); }
bool GetMouseButton(int b) { return Device::Current().input().GetMouseButton(b); }
bool GetMouseButtonDown(int b) { return Device::Current().input().GetMouseButtonDown(b); }
bool GetMouseButtonUp(int b) { return Device::Current().input().GetMouseButtonUp(b); }
float GetAxis(std::string_view n) { return Device::Current().input().GetAxis(n); }
float GetAxisRaw(std::string_view n) { return Device::Current().input().GetAxisRaw(n); }
bool anyKey() { return Device::Current().input().anyKey(); }
bool anyKeyDown() { return Device::Current().input().anyKeyDown(); }
Vector2 mousePosition() { return Device::Current().input().mousePosition(); }
bool touchSupported() { return Device::Current().input().touchSupported(); }
int touchCount() { return Device::Current().input().touchCount(); }
}  // namespace Input

}  // namespace Kelt

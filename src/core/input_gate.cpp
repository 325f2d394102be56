/*
 * Keeps a block mask for each device and forwards reads to the engine's input only while that mask
 * is zero.
 */
#include "core/input_gate.h"

#include "platform/engine/device.h"

namespace Kelt::qn_Game {

namespace {
DeviceStatic<uint32_t> gBlocks{0};
}

uint32_t& Input::blocks() { return *gBlocks; }

// With Console and Chat set the mask is 3; clearing Console leaves 2, so input stays blocked.
void Input::SetBlock(Blocker b, bool value) {
  if (value) blocks() |= static_cast<uint32_t>(b);
  else blocks() &= ~static_cast<uint32_t>(b);
}

float Input::GetAxisRaw(std::string_view axis) { return isBlocked() ? 0.f : Kelt::Input::GetAxisRaw(axis); }
bool Input::GetKey(KeyCode k) { return !isBlocked() && Kelt::Input::GetKey(k); }
bool Input::GetKeyDown(KeyCode k) { return !isBlocked() && Kelt::Input::GetKeyDown(k); }
bool Input::GetKeyUp(KeyCode k) { return !isBlocked() && Kelt::Input::GetKeyUp(k); }
bool Input::GetMouseButton(int button) { return !isBlocked() && Kelt::Input::GetMouseButton(button); }

}  // namespace Kelt::qn_Game

#pragma once
// The input gate: subsystems that take the keyboard for themselves (the
// console, the chat, a debug panel) set their block bit, and every read
// through the gate answers 0 / false while any bit is set. One set of bits
// per device.

#include "platform/engine/input.h"

#include <cstdint>
#include <string_view>

namespace Kelt::qn_Game {

enum class Blocker : uint32_t { None = 0, Console = 1, Chat = 2, Debug = 4 };

class Input {
 public:
  static uint32_t& blocks();
  static void SetBlock(Blocker b, bool value);
  static bool isBlocked() { return blocks() != 0; }

  static float GetAxisRaw(std::string_view axis);
  static bool GetKey(KeyCode k);
  static bool GetKeyDown(KeyCode k);
  static bool GetKeyUp(KeyCode k);
  static bool GetMouseButton(int button);
};

}  // namespace Kelt::qn_Game

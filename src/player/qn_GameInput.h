#pragma once
// The local player's game keys and axes. Every query answers false / 0
// while the room menu reports the cursor unlocked (a menu is open) or the
// chat input is open; keys go through the input gate too.

#include "platform/engine/input.h"

namespace Kelt {

enum class GameInputType : int32_t { Down = 0, Up = 1, Hold = 2 };

class qn_GameInput {
 public:
  static bool GetButton(KeyCode key, GameInputType type);
  static bool Jump(GameInputType type) { return GetButton(KeyCode::Space, type); }
  static bool Crouch(GameInputType type) { return GetButton(KeyCode::C, type); }
  static bool Run(GameInputType type) { return GetButton(KeyCode::LeftShift, type); }
  static float Horizontal();
  static float Vertical();
  static bool WeaponSlot(int /*id*/) { return false; }
  // Whether game input is listened to at all now.
  static bool isOpen();
};

}  // namespace Kelt

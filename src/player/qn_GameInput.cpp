/*
 * Answers key and axis queries only while the cursor lock is reported and chat is closed, checking
 * isOpen afresh on each query.
 */
#include "player/qn_GameInput.h"

#include "core/game_data.h"
#include "core/input_gate.h"
#include "match/qn_RoomMenu.h"

namespace Kelt {

bool qn_GameInput::isOpen() { return qn_RoomMenu::CursorLockReported() && !qn_GameData::Instance().isChating; }

bool qn_GameInput::GetButton(KeyCode key, GameInputType type) {
  // A closed gate hides Up as well, so a key released during chat gives no release here.
  if (!isOpen()) return false;
  switch (type) {
    case GameInputType::Down: return qn_Game::Input::GetKeyDown(key);
    case GameInputType::Up: return qn_Game::Input::GetKeyUp(key);
    case GameInputType::Hold: return qn_Game::Input::GetKey(key);
  }
  return false;
}

float qn_GameInput::Horizontal() { return isOpen() ? qn_Game::Input::GetAxisRaw("Horizontal") : 0.f; }
float qn_GameInput::Vertical() { return isOpen() ? qn_Game::Input::GetAxisRaw("Vertical") : 0.f; }

}  // namespace Kelt

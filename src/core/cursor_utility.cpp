/*
 * Sets pointer lock and visibility together. LockCursor does not read the per-device flag, so
 * callers must check it first.
 */
#include "core/cursor_utility.h"

#include "platform/engine/device.h"
#include "platform/engine/presentation.h"

namespace Kelt::qn_Utility {

namespace {
DeviceStatic<bool> gBlock{false};
}

void LockCursor(bool lock) {
  Cursor::SetLock(lock ? Presentation::CursorLock::Locked : Presentation::CursorLock::None);
  Cursor::SetVisible(!lock);
}

bool& BlockCursorForUser() { return *gBlock; }

}  // namespace Kelt::qn_Utility

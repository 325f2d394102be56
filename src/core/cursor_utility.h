#pragma once
// The pointer lock as game code asks for it. While BlockCursorForUser is
// set, a screen that took the pointer for itself (the full-screen minimap)
// keeps it: parts that lock the pointer on their own look at the flag first.

namespace Kelt::qn_Utility {

// Locks and hides the pointer, or frees and shows it.
void LockCursor(bool lock);
// Per device.
bool& BlockCursorForUser();

}  // namespace Kelt::qn_Utility

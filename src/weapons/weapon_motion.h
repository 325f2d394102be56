#pragma once
// Pieces the first-person motion components share.

#include "platform/engine/object.h"
#include "platform/engine/routine.h"

namespace Kelt {

// Turns `node` from its rotation at the start to that rotation times
// Euler(`euler`) over `seconds` (a hard landing's kick); the caller's
// per-frame return brings it back afterwards.
Routine TipRoutine(Ref<Transform> node, Vector3 euler, float seconds);

// The local player may look around: the room menu reports the cursor locked.
bool LookInputOpen();

// The local player is typing in the chat (weapons ignore their keys then).
bool ChatInputOpen();

}  // namespace Kelt

#pragma once
// Engine-internal: the record of one running routine.

#include "platform/engine/object.h"
#include "platform/engine/routine.h"

#include <string>

namespace Kelt {

struct RoutineState {
  Routine::Handle handle;
  Ref<Component> host;
  std::string name;
  bool done = false;
  bool running = false;    // inside resume(): a stop is deferred until it suspends
  bool cancelled = false;
  ~RoutineState() {
    if (handle) handle.destroy();
  }
};

// Resumes the routine once; finishes it if it completed, failed or was stopped meanwhile.
void RoutineResume(RoutineState& r);
// Ends the routine (at once, or as soon as it suspends if it is running).
void RoutineStop(RoutineState& r);

}  // namespace Kelt

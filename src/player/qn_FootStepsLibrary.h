#pragma once
// Footstep clips per surface, and the pick every footstep uses: a random
// clip other than the last one played, which then moves to the front so
// it is not repeated next time.

#include "platform/engine/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

struct qn_FootStepsLibrary {
  std::vector<std::string> m_FootstepSounds;  // any other surface
  std::vector<std::string> DirtStepSounds;    // "Dirt"
  std::vector<std::string> WatertepSounds;    // "Water"
  std::vector<std::string> MetalStepSounds;   // "Metal" and ladders
  KELT_RECORD(qn_FootStepsLibrary, m_FootstepSounds, DirtStepSounds, WatertepSounds, MetalStepSounds)

  // The list for a surface tag ("Water", "Metal", "Dirt"; anything else the default).
  std::vector<std::string>& ForSurface(std::string_view tag);
  // A clip from index 1 to n-1, swapped into index 0; the only clip of a
  // one-entry list; null for an empty list.
  static const std::string* Pick(std::vector<std::string>& clips);
};

}  // namespace Kelt

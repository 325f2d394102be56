/*
 * Chooses a clip list by exact surface tag and draws from it, reordering that list in place as the
 * only memory of the last pick.
 */
#include "player/qn_FootStepsLibrary.h"

#include "platform/engine/random.h"

#include <utility>

namespace Kelt {

std::vector<std::string>& qn_FootStepsLibrary::ForSurface(std::string_view tag) {
  if (tag == "Water") return WatertepSounds;
  if (tag == "Metal") return MetalStepSounds;
  if (tag == "Dirt") return DirtStepSounds;
  return m_FootstepSounds;
}

const std::string* qn_FootStepsLibrary::Pick(std::vector<std::string>& clips) {
  if (clips.empty()) return nullptr;
  if (clips.size() == 1) return &clips[0];
  // Index 0 holds the previous pick, so four clips draw from 1 to 3.
  const int n = Random::Range(1, static_cast<int>(clips.size()));
  std::swap(clips[static_cast<size_t>(n)], clips[0]);
  return &clips[0];
}

}  // namespace Kelt

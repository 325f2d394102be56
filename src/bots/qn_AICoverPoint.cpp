/*
 * Keeps a cover point in the registry's shared list from waking to destruction, without listing it
 * twice.
 */
#include "bots/qn_AICoverPoint.h"

#include "bots/qn_AICovertPointManager.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AICoverPoint);

void qn_AICoverPoint::Awake() {
  auto& all = qn_AICovertPointManager::AllCovers();
  if (std::find(all.begin(), all.end(), this) == all.end()) all.emplace_back(this);
}

void qn_AICoverPoint::OnDestroy() {
  // Entries whose cover is already gone are swept out too.
  std::erase_if(qn_AICovertPointManager::AllCovers(),
                [this](const Ref<qn_AICoverPoint>& c) { return !c || c.raw() == this; });
}

}  // namespace Kelt

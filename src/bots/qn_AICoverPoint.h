#pragma once
// A place a bot can take cover at. The cover registry builds one on every
// "botCover" marker of the map; a cover point adds itself to the registry's
// list when it wakes.

#include "platform/engine/component.h"
#include "platform/engine/object.h"

#include <vector>

namespace Kelt {

class qn_AICoverPoint : public Component {
 public:
  bool Crouch = false;  // crouch while in this cover
  KELT_FIELDS(qn_AICoverPoint, Crouch)

  float lastUseTime = -1000.f;  // engine seconds it was last handed out
  // Covers to use instead when this one was just handed out.
  std::vector<Ref<qn_AICoverPoint>> NeighbordPoints;

  void Awake() override;
  void OnDestroy() override;
};

}  // namespace Kelt

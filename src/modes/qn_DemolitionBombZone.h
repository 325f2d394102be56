#pragma once
// A site where the bomb may be planted: a trigger on the map's bombZone
// place of its name that reports the local character going in and out.

#include "platform/engine/component.h"

#include <string>

namespace Kelt {

class qn_DemolitionBombZone : public Component {
 public:
  std::string ZoneName;  // the map's bombZone place, shown in messages and sent as "zone"
  KELT_FIELDS(qn_DemolitionBombZone, ZoneName)

  void Awake() override;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;
};

}  // namespace Kelt

#pragma once
// The thrown supply-drop marker: after its delay it calls the drop in at
// the place it came to rest, then goes.

#include "platform/engine/component.h"

#include <string>

namespace Kelt {

class qn_DropCaller : public Component {
 public:
  std::string DestroyEffect;  // effect template made where the marker goes
  KELT_FIELDS(qn_DropCaller, DestroyEffect)

  int KitID = 0;

  void SetUp(int kitID, float delay);

 private:
  Routine Call(float delay);
};

}  // namespace Kelt

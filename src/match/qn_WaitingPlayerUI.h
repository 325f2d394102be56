#pragma once
// One member in the waiting room's list: name, team colour, ready and master
// marks, and (on the master, for other members) a kick button.

#include "platform/engine/component.h"
#include "platform/engine/math.h"

#include <string>

namespace Kelt {

class qn_WaitingPlayerUI : public Component {
 public:
  int actorNumber = 0;
  std::string NameText;
  Vector4 TeamColor{1.f};
  bool ReadyShown = false, MasterShown = false, KickShown = false;

  // called on: the master (does nothing elsewhere): the service closes that member's connection.
  void KickThis();
};

}  // namespace Kelt

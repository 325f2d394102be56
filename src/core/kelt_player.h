#pragma once
// The record of one actor (player or bot) in the match manager's actor list.

#include "core/enums.h"
#include "platform/net/network.h"
#include "platform/engine/object.h"

#include <string>

namespace Kelt {

struct KeltPlayer {
  std::string Name;            // nickname; for bots the bot's name (actors are looked up by it)
  Ref<Transform> Actor;        // root of the character; missing while not spawned
  Ref<NetworkView> ActorView;  // the character's network view
  bool isRealPlayer = true;    // false for bots
  bool isAlive = true;
  Kelt::Team Team = Kelt::Team::None;  // qualified: the member shares the type's name
  Ref<Transform> AimPosition;  // where bots aim
};

}  // namespace Kelt

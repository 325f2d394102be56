#pragma once
// The demolition mode's enumerations, as they travel (integer values).

#include <cstdint>

namespace Kelt {

// While the bomb is planted: DefuseBomb keeps the round going when every
// attacker is dead (the defenders must still defuse); KillAllEnemysOrDefuse
// ends it at once.
enum class TerroristWinRequire : int32_t { DefuseBomb = 0, KillAllEnemysOrDefuse = 1 };
enum class BombAssignMethod : int32_t { AutomaticallyRandom = 0, PlayerPicked = 1 };
// "type" of event 107.
enum class DemolitionEventType : int32_t { CarrierAssign = 0, RoundFinish = 1 };
// The bomb's state; also "type" of event 108 (1 taken, 2 dropped, 3 planted, 4 defused).
enum class BombStatus : int32_t { Initial = 0, Carried = 1, Droped = 2, Actived = 3, Defused = 4 };

}  // namespace Kelt

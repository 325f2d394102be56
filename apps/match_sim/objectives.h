#pragma once
// Where an autopilot goes in an objective mode when it is not fighting, and
// what it does there, as a player reads it from the map and the HUD:
//  - cover point: the nearest point its team does not hold;
//  - capture the flag: attackers take the enemy flag, carry it home and wait
//    there for their own flag if it is away, or escort a team mate who
//    carries it; defenders guard their flag and go after it when it leaves;
//  - demolition: the attackers take the lying bomb, its carrier goes to a
//    bomb zone and holds the plant key, the others escort it and then guard
//    the planted bomb; the defenders hold the zones, then go to the planted
//    bomb, look at it and hold the key to defuse.
// In capture the flag two of every three members of a team attack (in
// actor-number order: the third, sixth... defend), so a pair attacks
// together and returns its flag when it is taken. Read on the autopilot's own device; the
// one random choice (which zone a carrier heads for) draws on its random.

#include "core/enums.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

#include <optional>
#include <vector>

namespace Kelt {

class GameObject;
class qn_DemolitionBombZone;

struct Objective {
  Vector3 where{0.f};
  float reach = 0.8f;            // metres from `where` where it stops
  bool urgent = false;           // go there even under fire (carrying the flag or the bomb)
  bool evade = false;            // run there without stopping to fight (carrying the flag)
  bool holdUse = false;          // hold the plant/defuse key
  std::optional<Vector3> lookAt; // what to look at once there, when no enemy is in sight
};

class ObjectivePlay {
 public:
  std::optional<Objective> For(GameMode mode, Team team, const GameObject& me, const Vector3& at);

  // Whether this member attacks the enemy flag rather than guarding its own.
  static bool Attacks(Team team);

 private:
  std::optional<Objective> CoverPoint(Team team, const Vector3& at);
  std::optional<Objective> Flags(Team team, const GameObject& me);
  std::optional<Objective> Demolition(Team team);
  const std::vector<Ref<qn_DemolitionBombZone>>& Zones();

  std::vector<Ref<qn_DemolitionBombZone>> zones_;  // sorted by name
  bool wasCarrier_ = false;
  size_t carrierZone_ = 0;  // drawn each time this member takes the bomb
};

}  // namespace Kelt

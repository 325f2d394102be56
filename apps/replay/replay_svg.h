#pragma once
// A top-down picture of a replay: the walkable area, each actor's path in
// its colour (one path per actor, a new stroke for each life), a dot where a
// kill was made and a cross where an actor died, and the final score.

#include "replay_file.h"

#include <string>

namespace Kelt {

std::string ReplaySvg(const Replay& replay);

}  // namespace Kelt

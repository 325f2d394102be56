#pragma once
// The replay of one match: who played, the map's walkable area, and per
// tick the actors' poses, their shots, the deaths and the score changes.
// Stored as tab-separated text lines, positions in centimetres on the
// ground plane (x, z), so a replay is small, readable and diffable:
//
//   kelt-replay 1
//   match <map> <mode> <seed> <tick seconds>
//   actor <name> <team name or -> <#RRGGBB> <bot 0|1>
//   area <x> <z> <x> <z> ...            one walkable polygon
//   T <tick>                            the following happen in this tick
//   P <actor> <x> <z> <yaw degrees>     a live actor's pose
//   S <actor> <x> <z> <x> <z> <rounds>  shots from, towards
//   D <victim> <killer> <x> <z> <head 0|1> <weapon>
//   C <team 1 score> <team 2 score>
//   end <winner> <team 1 score> <team 2 score>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace Kelt {

struct ReplayActor {
  std::string name, team, colour;  // team "" in free-for-all; colour "#RRGGBB"
  bool bot = false;

  bool operator==(const ReplayActor&) const = default;
};

struct ReplayPose {
  int actor = 0;
  int x = 0, z = 0;  // centimetres
  int yaw = 0;       // degrees

  bool operator==(const ReplayPose&) const = default;
};

struct ReplayShot {
  int actor = 0;
  int fromX = 0, fromZ = 0, toX = 0, toZ = 0;
  int rounds = 1;

  bool operator==(const ReplayShot&) const = default;
};

struct ReplayDeath {
  int victim = 0, killer = -1;  // -1: no actor (a fall, the world)
  int x = 0, z = 0;
  bool headShot = false;
  std::string weapon;

  bool operator==(const ReplayDeath&) const = default;
};

struct ReplayTick {
  int tick = 0;
  std::vector<ReplayPose> poses;
  std::vector<ReplayShot> shots;
  std::vector<ReplayDeath> deaths;
  bool scoreChanged = false;
  int score1 = 0, score2 = 0;

  bool operator==(const ReplayTick&) const = default;
};

struct Replay {
  std::string map, mode;
  uint64_t seed = 0;
  double tickSeconds = 0.1;
  std::vector<ReplayActor> actors;
  std::vector<std::vector<int>> area;  // polygons as x, z, x, z, ... (centimetres)
  std::vector<ReplayTick> ticks;
  std::string winner;
  int score1 = 0, score2 = 0;

  bool operator==(const Replay&) const = default;
};

void WriteReplay(std::ostream& out, const Replay& replay);
// False with the line and what is wrong in `error` when the text is not a replay.
bool ReadReplay(std::istream& in, Replay& replay, std::string& error);

}  // namespace Kelt

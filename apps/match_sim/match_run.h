#pragma once
// One whole match of simulated devices on the in-process networking service,
// in virtual time: the first member creates the room with the rules as the
// lobby writes them, the others join, everyone loads the map, teams are
// chosen automatically, the master runs the clock, and every member is an
// autopilot at its own keyboard and mouse. Same settings and seed, same match.

#include "replay_file.h"

#include "core/enums.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Kelt {

struct MatchSettings {
  std::string map = "Outpost";
  std::string mode = "TDM";
  int players = 4;
  int bots = 0;
  int roundSeconds = 120;
  int goal = 15;
  int rounds = 1;  // 1: one match; more: a room of rounds, stopped after this many
  bool friendlyFire = false;
  uint64_t seed = 1;
  double latencyMs = 40;
  double jitterMs = 10;
  double lossPercent = 0;
  bool realtime = false; // pace the whole simulation to the wall clock
  bool log = false;      // print every device's log as it is written
  bool replay = false;   // record the match into MatchResult::replay
  std::string join;      // come in through the lobby scene, into this room
  std::string server;    // HOST:PORT of a room server: the members play there over UDP, in real time
  // With a server: 0 plays every member here; i (1..players) only member i,
  // the others playing in their own processes (member 1 creates the room).
  int member = 0;
};

struct ActorResult {
  std::string name;
  std::string team;  // the game data's team name; "" in free-for-all
  Team side = Team::None;
  bool bot = false;
  int kills = 0, deaths = 0, score = 0, shots = 0;
  int hits = 0;  // -1: not counted (a bot)
};

struct KillRecord {
  double time = 0.0;  // simulated seconds
  std::string killer, victim, weapon;
  int gunID = 0;
  bool headShot = false;
};

// A capture, plant or defuse, as the watcher's kill feed announced it.
struct ObjectiveRecord {
  double time = 0.0;  // simulated seconds
  std::string who;
  std::string what;  // "capture", "plant" or "defuse"
  std::string where; // a plant's zone; "" otherwise
};

struct WeaponResult {
  std::string name;
  int kills = 0, headShots = 0, shots = 0, hits = 0;
};

struct RoundResult {
  std::vector<int> teamScores;
  std::vector<ActorResult> actors;  // the players, in order
  std::string winner;
};

struct MatchResult {
  std::string map;
  std::string mode;
  bool finished = false;
  int roundsPlayed = 0;
  std::string winner;  // a team's or member's name or "draw"; of the most rounds when there are several
  std::string finalTitle, finalLine;
  std::vector<std::string> teamNames;  // team deathmatch: both, in order
  std::vector<int> teamScores;         // summed over the rounds
  std::vector<ActorResult> actors;     // summed over the rounds
  std::vector<RoundResult> rounds;
  std::vector<KillRecord> kills;
  std::vector<ObjectiveRecord> objectives;
  std::vector<WeaponResult> weapons;  // by catalogue order
  std::vector<std::string> errors;     // "[member] message"
  double simSeconds = 0.0;
  double wallSeconds = 0.0;
  bool scoresAgree = true;             // every member shows the same team scores
  Replay replay;                       // when asked for
};

// What a watcher sees while the match runs.
struct MatchObserver {
  std::function<void(const KillRecord&, const std::string& richText)> kill;
  // Every simulated second: time, clock text, team scores, kills so far.
  std::function<void(double, const std::string&, const std::vector<int>&, size_t)> progress;
  std::function<void(const std::string&)> note;  // set-up lines
};

// The names of the maps the game data lists and of the modes it enables
// that this build plays.
std::vector<std::string> KnownMaps();
std::vector<std::string> PlayableModes();
// Most members a room of this build takes.
int MaxRoomMembers();

MatchResult RunMatch(const MatchSettings& settings, const MatchObserver& observer = {});

}  // namespace Kelt

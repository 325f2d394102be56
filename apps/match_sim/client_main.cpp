// kelt-client: one device of a match on a room server, in a process of its
// own. Member i of --players plays as "Player<i>" with its autopilot:
// member 1 creates the room with the match's rules, the others join it.
// kelt-match --server HOST:PORT --processes starts one of these for every
// member but the first.
//
//   kelt-client --server 127.0.0.1:5100 --member 2 --players 4 --mode TDM

#include "match_run.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

using namespace Kelt;

int main(int argc, char** argv) {
  MatchSettings o;
  CLI::App app{"kelt-client: one autopilot member of a match on a kelt-room-server"};
  app.option_defaults()->always_capture_default();
  app.add_option("--server", o.server, "HOST:PORT of the kelt-room-server")->required();
  app.add_option("--member", o.member, "which member this process plays (1 creates the room)")->required();
  app.add_option("--players", o.players, "members in the match")->check(CLI::Range(1, MaxRoomMembers()));
  app.add_option("--map", o.map, "map scene");
  app.add_option("--mode", o.mode, "game mode");
  app.add_option("--goal", o.goal, "the round's goal")->check(CLI::Range(1, 1000));
  app.add_option("--round-seconds", o.roundSeconds, "round time")->check(CLI::Range(10, 3600));
  app.add_option("--rounds", o.rounds, "rounds to play")->check(CLI::Range(1, 20));
  app.add_option("--seed", o.seed, "simulation seed");
  app.add_flag("--log", o.log, "print the device's log");
  app.footer("Prints its own results line and \"errors logged: N\". Exit status as kelt-match's.");
  CLI11_PARSE(app, argc, argv);
  if (o.member < 1 || o.member > o.players) {
    std::fprintf(stderr, "kelt-client: --member must be 1..%d\n", o.players);
    return 2;
  }
  if (o.mode == "CP" && o.goal == MatchSettings{}.goal) o.goal = 100;

  const MatchResult r = RunMatch(o);
  const std::string me = "Player" + std::to_string(o.member);
  for (const ActorResult& a : r.actors)
    if (a.name == me)
      std::printf("%s: kills %d deaths %d score %d shots %d\n", me.c_str(), a.kills, a.deaths, a.score, a.shots);
  for (const std::string& e : r.errors) std::fprintf(stderr, "%s: error: %s\n", me.c_str(), e.c_str());
  std::printf("%s errors logged: %zu\n", me.c_str(), r.errors.size());
  if (!r.errors.empty()) return 1;
  return r.finished ? 0 : 3;
}

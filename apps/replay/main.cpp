// kelt-replay: reads a replay written by kelt-match --replay and draws it
// from above as an SVG picture (--svg OUT.svg), or says what it holds.

#include "replay_file.h"
#include "replay_svg.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <string>

using namespace Kelt;

int main(int argc, char** argv) {
  std::string input, svgFile;
  CLI::App app{"kelt-replay: a match replay from kelt-match --replay, drawn from above"};
  app.add_option("replay", input, "the replay file")->required();
  app.add_option("--svg", svgFile, "write the top-down picture to this file");
  app.footer("Exit status: 0 done; 1 the replay or the picture could not be read or written; 2 bad options.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports a help request through the same exception, with exit code 0; app.exit prints
    // the help text and returns that 0. Real mistakes fall through and become status 2.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "kelt-replay: %s\n", e.what());
    return 2;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kelt-replay: cannot open %s\n", input.c_str());
    return 1;
  }
  Replay replay;
  std::string error;
  if (!ReadReplay(in, replay, error)) {
    std::fprintf(stderr, "kelt-replay: %s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  size_t deaths = 0;
  for (const ReplayTick& t : replay.ticks) deaths += t.deaths.size();
  // ReadReplay accepts only rising tick numbers, so the last tick is the largest. Tick 1200 at 0.1
  // s a tick prints as 120.0 s; a replay without ticks counts as 0.
  const double seconds = replay.ticks.empty() ? 0.0 : replay.ticks.back().tick * replay.tickSeconds;
  std::printf("%s, %s, seed %llu: %zu actors, %.1f s, %zu deaths, winner %s\n", replay.map.c_str(), replay.mode.c_str(),
              static_cast<unsigned long long>(replay.seed), replay.actors.size(), seconds, deaths,
              replay.winner.c_str());
  if (!svgFile.empty()) {
    std::ofstream out(svgFile, std::ios::binary);
    out << ReplaySvg(replay);
    // One test after the write also covers a file that could not be opened, because inserting into
    // a failed stream does nothing and leaves it failed.
    if (!out) {
      std::fprintf(stderr, "kelt-replay: cannot write %s\n", svgFile.c_str());
      return 1;
    }
  }
  return 0;
}

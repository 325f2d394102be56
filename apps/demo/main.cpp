// kelt-demo: a short deterministic simulation of two devices, printing what
// each device logs. Same seed, same output.

#include "platform/engine/component.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/engine/simulation.h"
#include "platform/engine/time.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace {

using namespace Kelt;

// Counts down, then rolls a die each second until the demo ends.
class Announcer : public Component {
 public:
  void Start() override { StartCoroutine("Countdown", Countdown()); }

 private:
  Routine Countdown() {
    // Logs 3, 2 and 1 with a one-second wait after each, so "go" comes about three virtual seconds
    // after the start. The co_await hands control back to the engine between numbers, and i lives
    // on in the suspended routine.
    for (int i = 3; i > 0; --i) {
      Debug::Log("starting in " + std::to_string(i));
      co_await WaitForSeconds{1.f};
    }
    Debug::Log("go");
    InvokeRepeating("Roll", 0.f, 1.f, [] {
      char line[64];
      // snprintf is bounded by the buffer size, so an overlong line would be cut to 63 characters
      // plus the terminator.
      std::snprintf(line, sizeof line, "t=%.2f rolled %d", Time::time(), Random::Range(1, 7));
      Debug::Log(line);
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Kelt demo: two simulated devices"};
  uint64_t seed = 1;
  double seconds = 6.0;
  app.add_option("--seed", seed, "simulation seed");
  app.add_option("--seconds", seconds, "virtual seconds to run");
  CLI11_PARSE(app, argc, argv);

  Simulation sim(seed);
  for (const char* name : {"alpha", "bravo"}) {
    Device& d = sim.AddDevice(name);
    // The sink outlives this loop pass, so name is captured by value. The pointer stays good
    // because it refers to a string literal.
    d.log().sink = [name](const LogEntry& e) { std::printf("[%s] frame %llu: %s\n", name, (unsigned long long)e.frame, e.message.c_str()); };
    d.Run([] { GameObject::Create("Announcer").AddComponent<Announcer>(); });
  }
  sim.RunFor(seconds, 1.0 / 30);
  std::printf("simulated %.1f s on %zu devices\n", sim.now(), sim.devices().size());
  return 0;
}

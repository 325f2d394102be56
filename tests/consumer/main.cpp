// A game's own program on Kelt: one simulated device that loads the game
// data Kelt installs, and game and platform components made by the names
// scene data uses (which only works when every registrar has run).
#include "core/game_data.h"
#include "platform/engine/component.h"
#include "platform/engine/device.h"
#include "platform/engine/object.h"
#include "platform/engine/resources.h"
#include "platform/engine/simulation.h"

#include <cstdio>

int main() {
  using namespace Kelt;
  Simulation sim;
  Device& device = sim.AddDevice("consumer");
  bool ok = true;
  device.Run([&] {
    if (!device.resources().LoadJson(qn_GameData::kResourceName)) {
      std::fprintf(stderr, "no game data under '%s'\n", Resources::DefaultRoot().c_str());
      ok = false;
    }
    GameObject& go = GameObject::Create("Probe");
    for (const char* name : {"qn_GameManager", "Rigidbody"}) {
      const ComponentRegistry::Entry* e = ComponentRegistry::Instance().Find(name);
      if (!e) {
        std::fprintf(stderr, "component %s is not registered\n", name);
        ok = false;
        continue;
      }
      e->create(go);
    }
  });
  sim.Step();
  std::printf(ok ? "consumer: ok\n" : "consumer: FAILED\n");
  return ok ? 0 : 1;
}

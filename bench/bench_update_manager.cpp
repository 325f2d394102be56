// The update dispatcher's frame pass over 10,000 registered components,
// beside two floors:
//   BM_FloorCompactObjects: a plain loop of indirect calls over 10,000
//     objects side by side in one block, each doing the same work;
//   BM_FloorOverDispatcherComponents: the same plain loop over the very
//     components the dispatcher calls, where the scene put them.
// All three share one scene, built once. The frame pass must allocate nothing.
#include "core/update_manager.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"
#include "support/support.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {
using namespace Kelt;

constexpr int kComponents = 10000;

// The dispatcher comes first, so each component finds it at once.
struct DispatcherScene {
  Simulation sim;
  Device& device = sim.AddDevice("bench");
  qn_UpdateManager* manager = nullptr;
  std::vector<qn_UpdatableBehaviour*> components;
  DispatcherScene() {
    DeviceScope scope(device);
    manager = &GameObject::Create("Manager").AddComponent<qn_UpdateManager>();
    for (int i = 0; i < kComponents; ++i) components.push_back(&KeltBench::AddTicker(GameObject::Create("c")));
    sim.Step();                    // starts the dispatcher
    manager->lastSlowCall = 1e18;  // measure the frame pass alone
  }
};

DispatcherScene& Scene() {
  static DispatcherScene s;
  return s;
}

void BM_UpdateManagerFrame(benchmark::State& state) {
  DispatcherScene& s = Scene();
  DeviceScope scope(s.device);
  KeltBench::AllocationCounter allocations;
  for (auto _ : state) s.manager->Update();
  allocations.Report(state, "allocs_per_frame");
  KeltBench::SetNsPerItem(state, "ns_per_call", kComponents);
}
BENCHMARK(BM_UpdateManagerFrame)->Unit(benchmark::kMicrosecond);

void BM_FloorCompactObjects(benchmark::State& state) { KeltBench::RunCompactFloor(state, kComponents, "ns_per_call"); }
BENCHMARK(BM_FloorCompactObjects)->Unit(benchmark::kMicrosecond);

void BM_FloorOverDispatcherComponents(benchmark::State& state) {
  DispatcherScene& s = Scene();
  DeviceScope scope(s.device);
  qn_UpdatableBehaviour* const* items = s.components.data();
  for (auto _ : state) {
    for (int i = 0; i < kComponents; ++i) items[i]->OnUpdate();
    benchmark::ClobberMemory();
  }
  KeltBench::SetNsPerItem(state, "ns_per_call", kComponents);
}
BENCHMARK(BM_FloorOverDispatcherComponents)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return KeltBench::RunWithFloors(
      argc, argv,
      {{"BM_UpdateManagerFrame", "BM_FloorCompactObjects", "ns_per_call"},
       {"BM_UpdateManagerFrame", "BM_FloorOverDispatcherComponents", "ns_per_call"},
       {"BM_FloorOverDispatcherComponents", "BM_FloorCompactObjects", "ns_per_call"}});
}

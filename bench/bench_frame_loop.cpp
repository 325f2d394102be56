// The engine's frame loop over 10,000 components that override Update (and
// as many that override nothing, which must cost the loop nothing), beside
// two floors:
//   BM_FloorCompactObjects: a plain loop of indirect calls over 10,000
//     objects side by side in one block, each doing the same work (the best
//     any loop of virtual hooks can do);
//   BM_FloorOverSceneComponents: the same plain loop over the engine's own
//     components where the scene put them (what their memory layout costs).
// The ratios printed at the end compare the time per component.

#include "platform/engine/component.h"
#include "platform/engine/device.h"
#include "platform/engine/simulation.h"
#include "support/support.h"

#include <benchmark/benchmark.h>

namespace {

using namespace Kelt;

constexpr int kComponents = 10000;

void BM_FrameLoop(benchmark::State& state) {
  Simulation sim(1);
  Device& d = sim.AddDevice("bench");
  d.Run([&] {
    for (int i = 0; i < kComponents; ++i) {
      GameObject& go = GameObject::Create("s");
      KeltBench::AddSpinner(go);
      KeltBench::AddInert(go);
    }
  });
  sim.Step();
  sim.Step();
  KeltBench::AllocationCounter allocations;
  for (auto _ : state) sim.Step(1.0 / 60);
  allocations.Report(state, "allocs_per_frame");
  KeltBench::SetNsPerItem(state, "ns_per_component", kComponents);
}
BENCHMARK(BM_FrameLoop);

void BM_FloorCompactObjects(benchmark::State& state) { KeltBench::RunCompactFloor(state, kComponents, "ns_per_component"); }
BENCHMARK(BM_FloorCompactObjects);

void BM_FloorOverSceneComponents(benchmark::State& state) {
  Simulation sim(1);
  Device& d = sim.AddDevice("bench");
  std::vector<Component*> items;
  d.Run([&] {
    for (int i = 0; i < kComponents; ++i) {
      GameObject& go = GameObject::Create("s");
      items.push_back(&KeltBench::AddSpinner(go));
      KeltBench::AddInert(go);
    }
  });
  for (auto _ : state) {
    for (Component* c : items) c->Update();
    benchmark::ClobberMemory();
  }
  KeltBench::SetNsPerItem(state, "ns_per_component", kComponents);
}
BENCHMARK(BM_FloorOverSceneComponents);

}  // namespace

int main(int argc, char** argv) {
  return KeltBench::RunWithFloors(argc, argv,
                                  {{"BM_FrameLoop", "BM_FloorCompactObjects", "ns_per_component"},
                                   {"BM_FrameLoop", "BM_FloorOverSceneComponents", "ns_per_component"},
                                   {"BM_FloorOverSceneComponents", "BM_FloorCompactObjects", "ns_per_component"}});
}

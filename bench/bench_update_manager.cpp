// The update dispatcher's per-frame path with 10,000 registered components,
// beside the floor: a plain loop of virtual calls over an array. Every
// allocation is counted by the replaced operator new; the frame path must
// make none.
#include "core/update_manager.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

// The replaced operators pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<uint64_t> allocations{0};
}

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {
using namespace Kelt;

constexpr int kComponents = 10000;

class Ticker : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(Ticker)
  uint64_t n = 0;
  void OnUpdate() override { ++n; }
};

struct Base {
  virtual ~Base() = default;
  virtual void OnUpdate() = 0;
};
struct Plain final : Base {
  uint64_t n = 0;
  void OnUpdate() override { ++n; }
};

void BM_UpdateManagerFrame(benchmark::State& state) {
  Simulation sim;
  Device& d = sim.AddDevice("bench");
  DeviceScope scope(d);
  auto& manager = GameObject::Create("Manager").AddComponent<qn_UpdateManager>();
  for (int i = 0; i < kComponents; ++i) GameObject::Create("c").AddComponent<Ticker>();
  sim.Step();  // starts the dispatcher
  manager.lastSlowCall = 1e18;  // measure the frame pass alone
  uint64_t before = allocations.load();
  for (auto _ : state) manager.Update();
  uint64_t allocs = allocations.load() - before;
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kComponents,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpdateManagerFrame)->Unit(benchmark::kMicrosecond);

void BM_FloorVirtualLoop(benchmark::State& state) {
  std::vector<std::unique_ptr<Base>> objects;
  for (int i = 0; i < kComponents; ++i) objects.push_back(std::make_unique<Plain>());
  std::vector<Base*> array;
  for (auto& o : objects) array.push_back(o.get());
  uint64_t before = allocations.load();
  for (auto _ : state) {
    for (size_t i = 0; i < array.size(); ++i) array[i]->OnUpdate();
    benchmark::ClobberMemory();
  }
  uint64_t allocs = allocations.load() - before;
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kComponents,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FloorVirtualLoop)->Unit(benchmark::kMicrosecond);

// The same plain loop over the dispatcher's own components: separates the
// cost of the dispatcher's walk from where 10,000 scene components sit in memory.
void BM_FloorOverSceneComponents(benchmark::State& state) {
  Simulation sim;
  Device& d = sim.AddDevice("bench");
  DeviceScope scope(d);
  std::vector<qn_UpdatableBehaviour*> array;
  for (int i = 0; i < kComponents; ++i) array.push_back(&GameObject::Create("c").AddComponent<Ticker>());
  uint64_t before = allocations.load();
  for (auto _ : state) {
    for (size_t i = 0; i < array.size(); ++i) array[i]->OnUpdate();
    benchmark::ClobberMemory();
  }
  uint64_t allocs = allocations.load() - before;
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kComponents,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FloorOverSceneComponents)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

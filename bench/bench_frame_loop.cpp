// The engine's frame loop with many components, beside the floor: a plain
// loop of virtual calls over an array of the same objects.

#include "platform/engine/component.h"
#include "platform/engine/device.h"
#include "platform/engine/simulation.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Counts heap allocations so the frame loop can show it makes none.
static std::atomic<long> g_allocations{0};
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace Kelt;

struct Spinner : Component {
  float angle = 0.f;
  void Update() override { angle += 0.5f; }
};

// Components that override nothing cost the loop nothing.
struct Inert : Component {};

void BM_FrameLoop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Simulation sim(1);
  Device& d = sim.AddDevice("bench");
  d.Run([&] {
    for (int i = 0; i < n; ++i) {
      GameObject& go = GameObject::Create("s");
      go.AddComponent<Spinner>();
      go.AddComponent<Inert>();
    }
  });
  sim.Step();
  sim.Step();
  long before = g_allocations.load();
  for (auto _ : state) sim.Step(1.0 / 60);
  state.counters["allocs_per_frame"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_component"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameLoop)->Arg(10000);

struct Base {
  virtual ~Base() = default;
  virtual void Update() = 0;
};
struct Impl final : Base {
  float angle = 0.f;
  void Update() override { angle += 0.5f; }
};

void BM_VirtualCallFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Base>> owned;
  std::vector<Base*> items;
  for (int i = 0; i < n; ++i) {
    owned.push_back(std::make_unique<Impl>());
    items.push_back(owned.back().get());
  }
  for (auto _ : state) {
    for (Base* b : items) b->Update();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_component"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VirtualCallFloor)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();

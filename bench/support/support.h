#pragma once
// What the benchmark programs share.
//
// Allocations: every heap allocation of the program is counted (operator new
// is replaced in support.cpp), so a case can report how many its measured
// loop makes.
//
// Floors: a floor is the plainest loop that does the same work, and a case
// is reported beside it as a ratio. The floors' own objects are made in
// another translation unit (objects.cpp), so the compiler of a loop sees
// no class behind a FloorItem and must keep every call a real indirect call.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Kelt {
class Component;
class GameObject;
class qn_UpdatableBehaviour;
}  // namespace Kelt

namespace KeltBench {

// Heap allocations made by the whole program so far.
uint64_t Allocations();

// Counts allocations over a measured loop: construct before it, then Report.
class AllocationCounter {
 public:
  AllocationCounter() : start_(Allocations()) {}
  // Sets the "allocs_per_iter" counter (or the given name) on the state.
  void Report(benchmark::State& state, const char* name = "allocs_per_iter") const;

 private:
  uint64_t start_;
};

// Sets a counter that reads as nanoseconds per item (items = iterations x perIteration).
void SetNsPerItem(benchmark::State& state, const char* name, double perIteration);

// The floors' object: one virtual hook doing the same work as the engine's
// test components (a float added to a field).
class FloorItem {
 public:
  virtual ~FloorItem();
  virtual void Update() = 0;
};

// n floor objects side by side in one block (the best layout memory can
// have), and the pointers to them in order.
struct FloorObjects {
  std::vector<FloorItem*> items;
  std::shared_ptr<void> storage;
};
FloorObjects MakeCompactFloorObjects(int n);

// The compact floor itself: a plain loop of indirect calls over n compact
// floor objects, reported as `counter` nanoseconds per call.
void RunCompactFloor(benchmark::State& state, int n, const char* counter);

// The components the engine's loops run in the benchmarks, made here too so
// that a floor looping over them cannot see their class either. A spinner
// overrides Update, an inert one no hook, a ticker is a dispatcher client
// overriding OnUpdate; each does the floor objects' work.
Kelt::Component& AddSpinner(Kelt::GameObject& go);
Kelt::Component& AddInert(Kelt::GameObject& go);
Kelt::qn_UpdatableBehaviour& AddTicker(Kelt::GameObject& go);

// A case compared with a floor: the value of `counter` in `measured` over the
// same counter in `floor`, printed after the run (names without arguments;
// with --benchmark_repetitions, the lowest value of each). The counter is a
// cost per item (lower is better).
struct FloorRatio {
  const char* measured;
  const char* floor;
  const char* counter;
};

// Runs the benchmarks selected on the command line with the console
// reporter, then prints every ratio whose two cases ran.
int RunWithFloors(int argc, char** argv, const std::vector<FloorRatio>& ratios);

}  // namespace KeltBench

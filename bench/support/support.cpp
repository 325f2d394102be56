/*
 * Counts heap allocations by replacing the global allocation operators, and turns benchmark
 * counters into costs per item and ratios against floors. RunWithFloors hands the library a
 * reporter that prints the usual table, keeps one value per counter of each benchmark function,
 * and prints the ratios when the library finalizes it. The allocation count is shared by the whole
 * program, so a measurement is the difference between two readings and includes what other threads
 * allocate meanwhile.
 */
#include "support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

// The replaced operators pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Constant-initialized, so allocations made while other globals are being constructed are already
// counted. Relaxed order is enough, since no other data is published through it.
std::atomic<uint64_t> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards without counting, so an array allocation adds one to the count, not two.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace KeltBench {

uint64_t Allocations() { return g_allocations.load(std::memory_order_relaxed); }

void AllocationCounter::Report(benchmark::State& state, const char* name) const {
  // Read before the counter is stored below, so an allocation made by the counter map is not
  // included. 500 allocations over 1000 iterations report 0.5.
  const double n = static_cast<double>(Allocations() - start_);
  state.counters[name] = state.iterations() ? n / static_cast<double>(state.iterations()) : 0.0;
}

void SetNsPerItem(benchmark::State& state, const char* name, double perIteration) {
  // The rate is items per second and the inversion makes it seconds per item: 100 iterations of
  // 10,000 items in 0.002 s give 5e8 per second, so 2e-9, which the console shows with a nano
  // prefix.
  state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * perIteration,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunCompactFloor(benchmark::State& state, int n, const char* counter) {
  FloorObjects objects = MakeCompactFloorObjects(n);
  FloorItem* const* items = objects.items.data();
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) items[i]->Update();
    // Makes the compiler treat memory as read and written here, so the stores of each pass must
    // really happen.
    benchmark::ClobberMemory();
  }
  SetNsPerItem(state, counter, n);
}

namespace {
// The console report, remembering each case's counters for the ratios.
class FloorReporter : public benchmark::ConsoleReporter {
 public:
  explicit FloorReporter(const std::vector<FloorRatio>& ratios) : ratios_(ratios) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the best one stands for the case (on a busy machine
    // the others measure the neighbours too); when only aggregates are
    // shown, the median.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      // Keyed by the function name alone, so runs of one benchmark with different arguments share
      // an entry.
      auto& values = values_[r.run_name.function_name];
      for (const auto& [name, counter] : r.counters) {
        auto [it, fresh] = values.emplace(name, counter.value);
        // Repetitions of 3.0, 2.5 and 2.8 leave 2.5. A median arriving after them changes nothing;
        // it is stored only when no value is there yet.
        if (!fresh && !median) it->second = std::min(it->second, counter.value);
      }
    }
  }

  void Finalize() override {
    bool any = false;
    for (const FloorRatio& q : ratios_) {
      const double* m = Find(q.measured, q.counter);
      const double* f = Find(q.floor, q.counter);
      // A pair is left out when either case did not run, for example because of a filter, and a
      // zero floor is never divided by.
      if (!m || !f || *f <= 0) continue;
      if (!any) std::printf("\nagainst the floors (best repetition of each):\n");
      any = true;
      std::printf("  %-28s %6.2fx %-28s (%s)\n", q.measured, *m / *f, q.floor, q.counter);
    }
    std::fflush(stdout);
    ConsoleReporter::Finalize();
  }

 private:
  const double* Find(const std::string& bench, const std::string& counter) const {
    auto b = values_.find(bench);
    if (b == values_.end()) return nullptr;
    auto c = b->second.find(counter);
    return c == b->second.end() ? nullptr : &c->second;
  }

  // The vector is copied but the names in it are bare pointers, so their text must outlive the
  // reporter.
  std::vector<FloorRatio> ratios_;
  std::map<std::string, std::map<std::string, double>> values_;
};
}  // namespace

int RunWithFloors(int argc, char** argv, const std::vector<FloorRatio>& ratios) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever remains is an error and nothing is run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FloorReporter reporter(ratios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace KeltBench

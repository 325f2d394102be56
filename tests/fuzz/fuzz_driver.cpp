// A plain driver for a fuzz target, for compilers without libFuzzer: runs
// every seed, then a fixed number of seeded mutations of them (bit flips,
// byte changes, insertions and deletions, copies within the input, splices
// of two seeds, dictionary tokens), the same sequence every run. A crash,
// a sanitizer report or a hang (the test's time limit) is a finding.
//
//   kelt_fuzz_<target> [--runs N] [--seed S]
#include "fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
};

void Mutate(std::vector<uint8_t>& in, const std::vector<std::vector<uint8_t>>& seeds,
            const std::vector<std::vector<uint8_t>>& dict, Rng& rng) {
  const int steps = 1 + static_cast<int>(rng.Below(4));
  for (int i = 0; i < steps; ++i) {
    const size_t at = rng.Below(in.size() + 1);
    switch (rng.Below(8)) {
      case 0:
        if (!in.empty()) in[rng.Below(in.size())] ^= static_cast<uint8_t>(1u << rng.Below(8));
        break;
      case 1:
        if (!in.empty()) in[rng.Below(in.size())] = static_cast<uint8_t>(rng.Next());
        break;
      case 2: {
        static const uint8_t kEdges[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe};
        if (!in.empty()) in[rng.Below(in.size())] = kEdges[rng.Below(sizeof kEdges)];
        break;
      }
      case 3:
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng.Below(8), static_cast<uint8_t>(rng.Next()));
        break;
      case 4:
        if (!in.empty()) {
          const size_t from = rng.Below(in.size());
          const size_t n = 1 + rng.Below(std::min<size_t>(in.size() - from, 64));
          in.erase(in.begin() + static_cast<std::ptrdiff_t>(from), in.begin() + static_cast<std::ptrdiff_t>(from + n));
        }
        break;
      case 5:
        if (!in.empty()) {  // a copy of a piece elsewhere (nesting, repeats)
          const size_t from = rng.Below(in.size());
          const size_t n = 1 + rng.Below(std::min<size_t>(in.size() - from, 256));
          std::vector<uint8_t> piece(in.begin() + static_cast<std::ptrdiff_t>(from),
                                     in.begin() + static_cast<std::ptrdiff_t>(from + n));
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
        }
        break;
      case 6:
        if (!dict.empty()) {
          const auto& token = dict[rng.Below(dict.size())];
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), token.begin(), token.end());
        }
        break;
      case 7: {  // the head of this input on the tail of another seed
        const auto& other = seeds[rng.Below(seeds.size())];
        const size_t cut = rng.Below(other.size() + 1);
        in.resize(std::min(in.size(), at));
        in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(cut), other.end());
        break;
      }
    }
  }
  if (in.size() > (1u << 20)) in.resize(1u << 20);
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 2000;
  uint64_t seed = 0x6b656c74;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 0);
  }
  const auto seeds = kelt_fuzz::Seeds();
  const auto dict = kelt_fuzz::Dictionary();
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds\n");
    return 2;
  }
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  Rng rng{seed | 1};
  for (long i = 0; i < runs; ++i) {
    std::vector<uint8_t> in = seeds[rng.Below(seeds.size())];
    Mutate(in, seeds, dict, rng);
    LLVMFuzzerTestOneInput(in.data(), in.size());
  }
  std::printf("%zu seeds and %ld mutations ran clean\n", seeds.size(), runs);
  return 0;
}

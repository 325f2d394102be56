#pragma once
// The fuzz targets' common shape: a libFuzzer entry point, and seeds the
// plain driver (fuzz_driver.cpp) starts its mutations from.
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kelt_fuzz {
// Valid inputs of the target's kind, for the driver's mutations to start from.
std::vector<std::vector<uint8_t>> Seeds();
// Bytes that mean something to the target's readers (tokens, markers).
std::vector<std::vector<uint8_t>> Dictionary();
}  // namespace kelt_fuzz

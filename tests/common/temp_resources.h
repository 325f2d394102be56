#pragma once
// A resource root in a fresh temporary folder, removed with the object.
// Write() takes a path relative to the root, extension included.

#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.h"

namespace kelt_test {

class TempResources {
 public:
  TempResources() {
    for (const char* sub : {"scenes", "templates", "maps"}) std::filesystem::create_directories(dir_.path() / sub);
  }

  void Write(const std::string& path, const std::string& text) { std::ofstream(dir_.path() / path) << text; }
  std::string root() const { return dir_.path().string(); }

 private:
  TempDir dir_{"kelt-res"};
};

}  // namespace kelt_test

#pragma once
// A resource root in a fresh temporary folder, removed with the object.
// Write() takes a path relative to the root, extension included.

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace kelt_test {

class TempResources {
 public:
  TempResources() {
    static int counter = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("kelt-res-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    for (const char* sub : {"scenes", "templates", "maps"}) std::filesystem::create_directories(root_ / sub);
  }
  ~TempResources() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempResources(const TempResources&) = delete;
  TempResources& operator=(const TempResources&) = delete;

  void Write(const std::string& path, const std::string& text) { std::ofstream(root_ / path) << text; }
  std::string root() const { return root_.string(); }

 private:
  std::filesystem::path root_;
};

}  // namespace kelt_test

#pragma once
// A fresh folder in the system's temporary folder, removed with everything
// in it when the object goes. Names are unique per process and object, so
// tests that run side by side never share one.

#include <atomic>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace kelt_test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kelt-test") {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace kelt_test

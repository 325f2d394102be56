#pragma once
// Shared helpers for the engine tests: a component that records its
// lifecycle into a trace, and a throw-away resource root.

#include "platform/component.h"
#include "platform/device.h"
#include "platform/scene.h"
#include "platform/simulation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelt_test {

inline std::vector<std::string>& Trace() {
  static std::vector<std::string> t;
  return t;
}

class Probe : public Kelt::Component {
 public:
  std::string label = "probe";
  int value = 0;
  KELT_FIELDS(Probe, label, value)

  void Awake() override { Trace().push_back(label + ".Awake"); }
  void OnEnable() override { Trace().push_back(label + ".OnEnable"); }
  void Start() override { Trace().push_back(label + ".Start"); }
  void Update() override {
    ++updates;
    if (traceUpdates) Trace().push_back(label + ".Update");
  }
  void LateUpdate() override { ++lateUpdates; }
  void OnDisable() override { Trace().push_back(label + ".OnDisable"); }
  void OnDestroy() override { Trace().push_back(label + ".OnDestroy"); }

  int updates = 0;
  int lateUpdates = 0;
  bool traceUpdates = false;
};

// A resource root in a fresh temporary folder.
class TempResources {
 public:
  TempResources() {
    root_ = std::filesystem::temp_directory_path() /
            ("kelt-engine-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(root_ / "scenes");
    std::filesystem::create_directories(root_ / "templates");
  }
  ~TempResources() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / (name + ".json")) << text;
  }
  std::string root() const { return root_.string(); }

 private:
  static int& counter() {
    static int c = 0;
    return c;
  }
  std::filesystem::path root_;
};

}  // namespace kelt_test

#pragma once
// Shared helpers for the engine tests: a component that records its
// lifecycle into a trace, and a throw-away resource root.

#include "platform/engine/component.h"
#include "platform/engine/device.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include "common/temp_resources.h"

#include <gtest/gtest.h>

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

}  // namespace kelt_test

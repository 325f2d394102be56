#include "core/settings.h"
#include "core/updatable_behaviour.h"
#include "core/update_manager.h"
#include "core/settings_keys.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Kelt;
namespace SK = Kelt::SettingsKeys;

namespace {

// A key holding another type reads as absent in the store; for the checked
// options that must still be said in the log, not pass silently.
TEST(StoredSettingsOfTheWrongType, ReadAsDefaultsWithALogLine) {
  struct Case {
    const char* what;
    std::function<void()> store;
    std::function<bool(const SettingsValues&)> isDefault;
    std::string logged;
  } cases[] = {
      {"volume as text", [] { PlayerPrefs::SetString(SK::Volume, "loud"); },
       [](const SettingsValues& s) { return s.volume == 1.f; }, "\"kelt.settings.volume\" (\"loud\")"},
      {"sensitivity as int", [] { PlayerPrefs::SetInt(SK::Sensitivity, 7); },
       [](const SettingsValues& s) { return s.sensitivity == 5.f; }, "\"kelt.settings.sensitivity\" (7)"},
      {"quality as text", [] { PlayerPrefs::SetString(SK::Quality, "high"); },
       [](const SettingsValues& s) { return s.quality == 3; }, "\"kelt.settings.quality\" (\"high\")"},
      {"frame rate as float", [] { PlayerPrefs::SetFloat(SK::FrameRateOption, 1.5f); },
       [](const SettingsValues& s) { return s.frameRateIndex == 2; }, "\"kelt.game.frop\" (1.5"},
  };
  for (auto& c : cases) {
    Device device{"d"};
    DeviceScope scope{device};
    c.store();
    SettingsValues s = ReadStoredSettings();
    EXPECT_TRUE(c.isDefault(s)) << c.what;
    EXPECT_EQ(device.log().Count(LogLevel::Warning), 1u) << c.what;
    EXPECT_TRUE(device.log().ContainsSubstring(c.logged)) << c.what;
  }
}

// Values of the right type stay quiet, including a stored zero (it cannot be
// mistaken for a value of another type).
TEST(StoredSettingsOfTheWrongType, ZeroesOfTheRightTypeAreKept) {
  Device device{"d"};
  DeviceScope scope{device};
  PlayerPrefs::SetFloat(SK::Volume, 0.f);
  PlayerPrefs::SetInt(SK::Quality, 0);
  PlayerPrefs::SetInt(SK::FrameRateOption, 0);
  SettingsValues s = ReadStoredSettings();
  EXPECT_EQ(s.volume, 0.f);
  EXPECT_EQ(s.quality, 0);
  EXPECT_EQ(s.frameRateIndex, 0);
  EXPECT_EQ(device.log().Count(LogLevel::Warning), 0u);
}

class FrameCounter : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(FrameCounter)
  int frames = 0;
  void OnUpdate() override { ++frames; }
};

// A component that outlives its scene's dispatcher and registers with the
// next one must be called from its first frame there, whatever the pass
// counts of the two dispatchers (one frame is one physics step here, so the
// sweep lines the new dispatcher's passes up with the old one's).
TEST(UpdateDispatcherHandOver, AComponentMovedToANewDispatcherIsCalledEveryFrame) {
  constexpr double kFrame = 0.02;
  for (int before = 1; before <= 4; ++before)
    for (int wait = 0; wait <= 3 * before + 3; ++wait) {
      Simulation sim;
      Device& device = sim.AddDevice("d");
      DeviceScope scope{device};
      auto& first = GameObject::Create("first").AddComponent<qn_UpdateManager>();
      auto& counter = GameObject::Create("c").AddComponent<FrameCounter>();
      for (int i = 0; i < before; ++i) sim.Step(kFrame);
      counter.SetEnabled(false);
      Destroy(&first.gameObject());
      sim.Step(kFrame);
      GameObject::Create("second").AddComponent<qn_UpdateManager>();
      for (int i = 0; i < wait; ++i) sim.Step(kFrame);
      counter.SetEnabled(true);
      ASSERT_TRUE(counter.isRegister);
      const int had = counter.frames;
      sim.Step(kFrame);
      EXPECT_EQ(counter.frames, had + 1) << "frames before " << before << ", wait " << wait;
    }
}

}  // namespace

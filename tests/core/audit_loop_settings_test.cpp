#include "core/settings.h"
#include "core/settings_keys.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/prefs.h"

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

}  // namespace

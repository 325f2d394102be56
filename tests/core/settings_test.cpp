/*
 * Checks how stored preferences turn into settings values and how the lobby and in-match settings
 * components write them back. PlayerPrefs and the engine getters are called without naming a
 * device, so each case first makes a Device of its own current through a DeviceScope.
 * ReadStoredSettings replaces a value it cannot use with the default and logs one warning for it.
 * The two components differ in when they store: the lobby one keeps sensitivity and weapon field
 * of view back until Save, the in-match one writes in the setter itself.
 */
#include "core/event_handler.h"
#include "core/game_data.h"
#include "core/properties_keys.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace Kelt;
namespace SK = Kelt::SettingsKeys;

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  Device device{"d"};
  // Declared after the device because it is built from it; members are destroyed in reverse order,
  // so the scope also ends first.
  DeviceScope scope{device};
};

TEST_F(SettingsTest, FreshDeviceReadsTheDefaults) {
  SettingsValues s = ReadStoredSettings();
  EXPECT_EQ(s.quality, 3);
  EXPECT_EQ(s.anisotropic, 2);
  EXPECT_FLOAT_EQ(s.volume, 1.f);
  EXPECT_FLOAT_EQ(s.sensitivity, 5.f);
  EXPECT_FLOAT_EQ(s.sensitivityAim, 2.f);
  EXPECT_EQ(s.weaponFov, 60);
  EXPECT_EQ(s.frameRateIndex, 2);
  // The setting is an index into the options, not a rate: index 2 stands for 120.
  EXPECT_EQ(FrameRateOfOption(s.frameRateIndex), 120);
  EXPECT_TRUE(s.motionBlur);
  EXPECT_EQ(device.log().Count(LogLevel::Warning), 0u);
}

TEST_F(SettingsTest, StoredValuesOutOfRangeReadAsDefaultsWithALogLine) {
  PlayerPrefs::SetInt(SK::FrameRateOption, 7);
  PlayerPrefs::SetInt(SK::Quality, 9);
  // NaN fails every ordered comparison, so a plain "below minimum or above maximum" check would
  // let it through.
  PlayerPrefs::SetFloat(SK::Volume, std::nanf(""));
  SettingsValues s = ReadStoredSettings();
  EXPECT_EQ(s.frameRateIndex, 2);
  EXPECT_EQ(s.quality, 3);
  EXPECT_FLOAT_EQ(s.volume, 1.f);
  EXPECT_EQ(device.log().Count(LogLevel::Warning), 3u);
  EXPECT_TRUE(device.log().Contains("Settings: the stored \"kelt.game.frop\" (7) is out of range; the default 2 is used."));
}

TEST_F(SettingsTest, BoolPrefsAndUniqueKeys) {
  PlayerPrefs::SetInt("k", 2);
  // The default serves absent keys only: a stored 2 reads as false even though true is passed as
  // the default.
  EXPECT_FALSE(PropertiesKeys::GetBoolPrefs("k", true));
  EXPECT_TRUE(PropertiesKeys::GetBoolPrefs("absent", true));
  PropertiesKeys::SetBoolPrefs("k", true);
  EXPECT_EQ(PlayerPrefs::GetInt("k"), 1);
  EXPECT_EQ(PropertiesKeys::GetUniqueKey("sound"), "Kelt.Kelt.sound");
  auto& loader = GameObject::Create("t").AddComponent<qn_PrefsLoader>();
  loader.PrefsKey = "sound";
  loader.LoadPrefs();
  // Nothing is stored under the key yet, so the toggle starts on.
  EXPECT_TRUE(loader.toggleIsOn);
  loader.Set(false);
  // The loader stores under the unique key, not the bare "sound". The default 5 tells a stored 0
  // from a missing key.
  EXPECT_EQ(PlayerPrefs::GetInt("Kelt.Kelt.sound", 5), 0);
}

TEST_F(SettingsTest, AnisotropicOtherThanZeroOrOneIsForcedOn) {
  struct {
    int stored;
    AnisotropicFiltering applied;
  } cases[] = {{0, AnisotropicFiltering::Disable}, {1, AnisotropicFiltering::Enable}, {5, AnisotropicFiltering::ForceEnable}};
  for (auto& c : cases) {
    PlayerPrefs::SetInt(SK::Aniso, c.stored);
    ApplyMatchStartSettings();
    EXPECT_EQ(Graphics::anisotropicFiltering(), c.applied) << c.stored;
  }
}

TEST_F(SettingsTest, LobbyChangesWaitForSaveButQualityAppliesAtOnce) {
  PlayerPrefs::SetFloat(SK::Volume, 0.4f);
  PlayerPrefs::SetInt(SK::Quality, 1);
  auto& lobby = GameObject::Create("lobby").AddComponent<qn_LobbySettings>();
  // Starts at a value no load would give, so the check below fails if the target is never called.
  float music = -1.f;
  lobby.targets.backgroundVolume = [&](float v) { music = v; };
  lobby.Load();
  EXPECT_FLOAT_EQ(AudioListener::volume(), 0.4f);
  EXPECT_EQ(QualitySettings::GetQualityLevel(), 1);  // loading applies what changing applies
  EXPECT_FLOAT_EQ(music, 0.5f);
  EXPECT_EQ(Application::targetFrameRate(), 120);

  lobby.SetSensitivity(9.f);
  // The fraction is cut, not rounded: 75.9 is saved as 75, where rounding would give 76.
  lobby.SetWeaponFov(75.9f);
  lobby.SetQuality(2);
  EXPECT_EQ(QualitySettings::GetQualityLevel(), 2);
  // The new sensitivity 9 is still only in the component; quality, set just above, has already
  // reached the engine.
  EXPECT_FALSE(PlayerPrefs::HasKey(SK::Sensitivity));
  lobby.Save();
  EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat(SK::Sensitivity), 9.f);
  EXPECT_EQ(PlayerPrefs::GetInt(SK::WeaponFov), 75);
  // Save leaves no key for motion blur, which was not changed here, so later reads still get its
  // default.
  EXPECT_FALSE(PlayerPrefs::HasKey(SK::MotionBlur));

  // Index 6 is the unlimited option, which the engine takes as a target rate of -1.
  lobby.SetFrameRateOption(6);
  EXPECT_EQ(Application::targetFrameRate(), -1);
  EXPECT_EQ(qn_LobbySettings::FrameRateOptionTexts().back(), "UNLIMITED");
  EXPECT_EQ(qn_LobbySettings::QualityOptionTexts().front(), "LOW");
}

TEST_F(SettingsTest, InMatchChangesApplyAndStoreAtOnce) {
  auto& panel = GameObject::Create("hud").AddComponent<qn_InMatchSettings>();
  float sens = 0.f;
  int fov = 0;
  panel.targets.sensitivity = [&](float v) { sens = v; };
  panel.targets.weaponFov = [&](int v) { fov = v; };
  int blurEvents = 0;
  bool blur = true;
  // The handler captures locals by reference, so it is removed under the same owner at the end of
  // the test, before they go out of scope.
  qn_EventHandler::OnEffectChange().Add(this, [&](const EffectFlags& f) {
    ++blurEvents;
    blur = f.motionBlur;
  });
  panel.Load();
  EXPECT_FLOAT_EQ(sens, 5.f);
  EXPECT_EQ(fov, 60);
  // Load raises the effect event once by itself, before any setter is called.
  EXPECT_EQ(blurEvents, 1);
  panel.SetSensitivity(3.f);
  panel.SetWeaponFov(75.9f);
  panel.SetMotionBlur(false);
  EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat(SK::Sensitivity), 3.f);
  EXPECT_EQ(PlayerPrefs::GetInt(SK::WeaponFov), 75);
  EXPECT_EQ(fov, 75);
  EXPECT_FALSE(blur);
  // With 1 as the fallback, a 0 here can only come from the stored value.
  EXPECT_EQ(PlayerPrefs::GetInt(SK::MotionBlur, 1), 0);
  qn_EventHandler::OnEffectChange().Remove(this);
}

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
    // A new device for each case keeps the previous case's stored value and warnings out of the
    // count of exactly one.
    Device device{"d"};
    DeviceScope scope{device};
    c.store();
    SettingsValues s = ReadStoredSettings();
    EXPECT_TRUE(c.isDefault(s)) << c.what;
    EXPECT_EQ(device.log().Count(LogLevel::Warning), 1u) << c.what;
    // Each expected piece holds the key and the offending value; the one for 1.5 stops before the
    // closing bracket, so further digits would not matter.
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
  // Each zero differs from its default (1, 3 and 2), so a read that fell back would show up here.
  EXPECT_EQ(s.volume, 0.f);
  EXPECT_EQ(s.quality, 0);
  EXPECT_EQ(s.frameRateIndex, 0);
  EXPECT_EQ(device.log().Count(LogLevel::Warning), 0u);
}

}  // namespace

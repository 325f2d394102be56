#pragma once
// The player's options in the local store: reading them (stored values out
// of range read as their defaults, with a log line), applying them to the
// engine, and the logic of the lobby's options window and the in-match
// options panel (their screens are the HUD's).

#include "core/event_records.h"
#include "platform/engine/component.h"

#include <functional>
#include <string>
#include <vector>

namespace Kelt {

// Anisotropic filtering as the engine applies it: 0 off, 1 on, any other value forced on.
enum class AnisotropicFiltering : int32_t { Disable = 0, Enable = 1, ForceEnable = 2 };
namespace Graphics {
AnisotropicFiltering anisotropicFiltering();
void ApplyAnisotropic(int stored);
}  // namespace Graphics

struct SettingsValues {
  int quality = 3;
  int anisotropic = 2;
  float volume = 1.f;
  float backVolume = 0.5f;
  float sensitivity = 5.f;
  float sensitivityAim = 2.f;
  int weaponFov = 60;  // degrees
  bool showFrameRate = false;
  int frameRateIndex = 2;  // into frameRateOptions
  bool motionBlur = true;
  bool invertVertical = false;
  bool invertHorizontal = false;
  bool muteVoiceChat = false;
  bool pushToTalk = false;
};

// The stored options with their defaults from the configuration.
SettingsValues ReadStoredSettings();
// The target frame rate of an option index (0 = no cap -> -1 for the engine).
int FrameRateOfOption(int index);
// What the match scene applies when it starts: quality, master volume, anisotropic.
void ApplyMatchStartSettings();

// Where settings go besides the engine (the room menu, the voice
// component, the music controller, the HUD). Unset targets are skipped.
struct SettingsTargets {
  std::function<void(float)> sensitivity, sensitivityAim, backgroundVolume;
  std::function<void(int)> weaponFov;
  std::function<void(bool)> invertVertical, invertHorizontal, muteVoiceChat, pushToTalk, showFrameRate;
};

// A menu toggle bound to its own store key.
class qn_PrefsLoader : public Component {
 public:
  enum class ApplyType : int32_t { Toogle = 0, Text = 1 };
  std::string PrefsKey;
  ApplyType m_Type = ApplyType::Toogle;
  bool DefaultBool = true;
  KELT_FIELDS(qn_PrefsLoader, PrefsKey, m_Type, DefaultBool)

  bool toggleIsOn = false;  // the toggle's shown state

  std::string GetStoreKey() const;
  void Awake() override { LoadPrefs(); }
  void LoadPrefs();
  void Set(bool value);
};

// The lobby's options window: load, change (pending until saved), save.
class qn_LobbySettings : public Component {
 public:
  SettingsValues pending;
  SettingsTargets targets;

  void Start() override { Load(); }
  // Reads every option but motion blur, applies what changing would apply
  // (quality, anisotropic, background volume) plus master volume and frame rate.
  void Load();
  // Applied at once.
  void SetQuality(int level);
  void SetAnisotropic(int value);
  void SetBackVolume(float v);
  // Pending until Save.
  void SetVolume(float v) { pending.volume = v; }
  void SetSensitivity(float v) { pending.sensitivity = v; }
  void SetSensitivityAim(float v) { pending.sensitivityAim = v; }
  void SetWeaponFov(float v);
  void SetMuteVoiceChat(bool v) { pending.muteVoiceChat = v; }
  void SetPushToTalk(bool v) { pending.pushToTalk = v; }
  void SetShowFrameRate(bool v) { pending.showFrameRate = v; }
  void SetInvertHorizontal(bool v) { pending.invertHorizontal = v; }
  void SetInvertVertical(bool v) { pending.invertVertical = v; }
  // The frame-rate drop-down: applied and stored at once.
  void SetFrameRateOption(int index);
  void Save();

  // The quality choice's texts (engine names, upper case) and the frame-rate choice's.
  static std::vector<std::string> QualityOptionTexts();
  static std::vector<std::string> FrameRateOptionTexts();
};

// The in-match options panel: every change is applied and stored at once.
class qn_InMatchSettings : public Component {
 public:
  SettingsValues values;
  SettingsTargets targets;

  void Start() override { Load(); }
  // Reads the options (but background volume and frame rate) plus motion
  // blur and applies each as changing it would.
  void Load();
  void SetQuality(int level);
  void SetVolume(float v);
  void SetSensitivity(float v);
  void SetSensitivityAim(float v);
  void SetWeaponFov(float v);  // rounded down
  void SetMotionBlur(bool on);  // raises the effect-change event
  void SetMuteVoiceChat(bool v);
  void SetPushToTalk(bool v);
  void SetShowFrameRate(bool v);
  void SetAnisotropic(int value);
  void SetInvertVertical(bool v);
  void SetInvertHorizontal(bool v);
};

}  // namespace Kelt

/*
 * Moves the player's options between the local store, the engine and the targets that other
 * components supply. ReadStoredSettings builds a complete SettingsValues without applying or
 * writing anything; the two option screens and the match start each call it and then apply the
 * parts they own. The lobby window gathers most changes in pending and writes them in Save, while
 * the in-match panel applies and stores within each setter. Both screens write the same keys, so
 * each sees the other's stored changes at its next Load.
 */
#include "core/settings.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "core/properties_keys.h"
#include "core/settings_keys.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/math.h"
#include "platform/engine/prefs.h"
#include "platform/engine/presentation.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PrefsLoader);
KELT_REGISTER_COMPONENT(qn_LobbySettings);
KELT_REGISTER_COMPONENT(qn_InMatchSettings);


namespace {

// Holds the filtering mode last set through ApplyAnisotropic, and ForceEnable until then.
DeviceStatic<AnisotropicFiltering> aniso{AnisotropicFiltering::ForceEnable};

void OutOfRange(std::string_view key, const std::string& stored, const std::string& def) {
  Debug::LogWarning(Text::Format("Settings: the stored \"{0}\" ({1}) is out of range; the default {2} is used.", key,
                                 stored, def));
}

// The store reads a key that holds another type as absent; a value of the
// wrong type is as unusable as one out of range, so it gets the same log line.
// A stored value of the asked type cannot read back as both fallbacks.
bool HoldsInt(std::string_view key) { return !(PlayerPrefs::GetInt(key, 0) == 0 && PlayerPrefs::GetInt(key, 1) == 1); }
// A stored 0 reads back as 0 both times and a stored 1 as 1 both times, so one of the two tests
// fails and the key counts as a float. Only a key that yields each fallback in turn, 0 and then 1,
// is reported as not holding one.
bool HoldsFloat(std::string_view key) {
  return !(PlayerPrefs::GetFloat(key, 0.f) == 0.f && PlayerPrefs::GetFloat(key, 1.f) == 1.f);
}
// HasKey comes first because an absent key also returns both fallbacks and would otherwise pass
// for one of another type.
bool HoldsOtherType(std::string_view key, bool asInt) {
  return PlayerPrefs::HasKey(key) && !(asInt ? HoldsInt(key) : HoldsFloat(key));
}

// Text for the log line only: tries int, then float, and shows what is left as a quoted string.
std::string StoredText(std::string_view key) {
  if (HoldsInt(key)) return std::to_string(PlayerPrefs::GetInt(key));
  if (HoldsFloat(key)) return Text::Format("{0}", PlayerPrefs::GetFloat(key));
  return "\"" + PlayerPrefs::GetString(key) + "\"";
}

// Returns a stored index within 0 to count - 1, or def. With count 4, a stored 3 is kept and a
// stored 4 is logged and replaced. def itself is returned unchecked, so callers must pass one that
// is in range. The bad value stays in the store and is logged again at the next read.
int ReadIndex(std::string_view key, int def, int count) {
  if (HoldsOtherType(key, true)) {
    OutOfRange(key, StoredText(key), std::to_string(def));
    return def;
  }
  int v = PlayerPrefs::GetInt(key, def);
  if (v < 0 || v >= count) {
    OutOfRange(key, std::to_string(v), std::to_string(def));
    return def;
  }
  return v;
}

float ReadFloat(std::string_view key, float def, bool unit) {
  if (HoldsOtherType(key, false)) {
    OutOfRange(key, StoredText(key), Text::Format("{0}", def));
    return def;
  }
  float v = PlayerPrefs::GetFloat(key, def);
  // The finite test is needed apart from the range test: NaN compares false with both bounds and
  // would slip through.
  if (!std::isfinite(v) || (unit && (v < 0.f || v > 1.f))) {
    OutOfRange(key, Text::Format("{0}", v), Text::Format("{0}", def));
    return def;
  }
  return v;
}

float ReadUnit(std::string_view key, float def) { return ReadFloat(key, def, true); }
float ReadFinite(std::string_view key, float def) { return ReadFloat(key, def, false); }

int QualityCount() { return static_cast<int>(QualitySettings::names().size()); }

template <class F, class V>
void Call(const F& f, V v) {
  // Calling an empty std::function throws, so a target nobody has set must be skipped here.
  if (f) f(v);
}

}  // namespace

AnisotropicFiltering Graphics::anisotropicFiltering() { return *aniso; }
// Accepts any int: 0 and 1 pick their own modes, and everything else, such as 2, 7 or -1, gives
// ForceEnable. This is why the stored number needs no range check.
void Graphics::ApplyAnisotropic(int stored) {
  *aniso = stored == 0 ? AnisotropicFiltering::Disable
                       : stored == 1 ? AnisotropicFiltering::Enable : AnisotropicFiltering::ForceEnable;
}

SettingsValues ReadStoredSettings() {
  const DefaultSettingsData& d = qn_GameData::Instance().DefaultSettings;
  using namespace SettingsKeys;
  SettingsValues s;
  int qualityDefault = d.DefaultQualityLevel;
  // A configured default outside the engine's levels becomes the highest level, because ReadIndex
  // trusts its default. With 4 levels, a default of 9 turns into 3.
  if (qualityDefault < 0 || qualityDefault >= QualityCount()) qualityDefault = QualityCount() - 1;
  s.quality = ReadIndex(Quality, qualityDefault, QualityCount());
  s.anisotropic = PlayerPrefs::GetInt(Aniso, d.DefaultAnisoTropic);
  s.volume = ReadUnit(Volume, d.DefaultVolume);
  s.backVolume = ReadUnit(BackVolume, kLobbyBackVolumeDefault);
  // Sensitivities have no upper or lower limit here; only infinities and NaN fall back to the
  // default.
  s.sensitivity = ReadFinite(Sensitivity, d.DefaultSensitivity);
  s.sensitivityAim = ReadFinite(SensitivityAim, d.DefaultSensitivityAim);
  s.weaponFov = PlayerPrefs::GetInt(WeaponFov, d.DefaultWeaponFoV);
  s.showFrameRate = PropertiesKeys::GetBoolPrefs(ShowFrameRate, d.DefaultShowFrameRate);
  int options = static_cast<int>(d.frameRateOptions.size());
  // The default index gets the same treatment before use, but falls back to the first option. With
  // no options at all the index is 0, and ReadIndex is not called.
  int frDefault = d.defaultFrameRate >= 0 && d.defaultFrameRate < options ? d.defaultFrameRate : 0;
  s.frameRateIndex = options > 0 ? ReadIndex(FrameRateOption, frDefault, options) : 0;
  s.motionBlur = PropertiesKeys::GetBoolPrefs(MotionBlur, d.DefaultMotionBlur);
  s.invertVertical = PropertiesKeys::GetBoolPrefs(InvertVertical, false);
  s.invertHorizontal = PropertiesKeys::GetBoolPrefs(InvertHorizontal, false);
  s.muteVoiceChat = PropertiesKeys::GetBoolPrefs(MuteVoiceChat, false);
  s.pushToTalk = PropertiesKeys::GetBoolPrefs(PushToTalk, false);
  return s;
}

// Both an index outside the list and a listed 0 give -1. With options 30, 60 and 0, index 1 gives
// 60 while index 2 and index 5 give -1.
int FrameRateOfOption(int index) {
  const auto& o = qn_GameData::Instance().FrameRateOptions();
  if (index < 0 || index >= static_cast<int>(o.size())) return -1;
  int fps = o[static_cast<size_t>(index)];
  return fps == 0 ? -1 : fps;
}

// Reads the store afresh, so a quality or filtering level tried in the lobby but not saved gives
// way to the stored one.
void ApplyMatchStartSettings() {
  SettingsValues s = ReadStoredSettings();
  QualitySettings::SetQualityLevel(s.quality);
  AudioListener::SetVolume(s.volume);
  Graphics::ApplyAnisotropic(s.anisotropic);
}

// --- qn_PrefsLoader ---

std::string qn_PrefsLoader::GetStoreKey() const { return PropertiesKeys::GetUniqueKey(PrefsKey); }

void qn_PrefsLoader::LoadPrefs() {
  // An empty key or another ApplyType leaves toggleIsOn as it was.
  if (PrefsKey.empty() || m_Type != ApplyType::Toogle) return;
  toggleIsOn = PropertiesKeys::GetBoolPrefs(GetStoreKey(), DefaultBool);
}

void qn_PrefsLoader::Set(bool value) {
  toggleIsOn = value;
  PropertiesKeys::SetBoolPrefs(GetStoreKey(), value);
}

// --- lobby window ---

void qn_LobbySettings::Load() {
  // The assignment below replaces the whole record, so the value has to be set aside first.
  bool keepMotionBlur = pending.motionBlur;
  pending = ReadStoredSettings();
  pending.motionBlur = keepMotionBlur;  // not a lobby option
  AudioListener::SetVolume(pending.volume);
  Application::SetTargetFrameRate(FrameRateOfOption(pending.frameRateIndex));
  QualitySettings::SetQualityLevel(pending.quality);
  Graphics::ApplyAnisotropic(pending.anisotropic);
  Call(targets.backgroundVolume, pending.backVolume);
}

// An invalid level changes neither pending nor the engine, so Save cannot write it from here.
void qn_LobbySettings::SetQuality(int level) {
  if (level < 0 || level >= QualityCount()) return;
  pending.quality = level;
  QualitySettings::SetQualityLevel(level);
}

void qn_LobbySettings::SetAnisotropic(int value) {
  pending.anisotropic = value;
  Graphics::ApplyAnisotropic(value);
}

// Heard at once through the target, but stored only by Save.
void qn_LobbySettings::SetBackVolume(float v) {
  pending.backVolume = v;
  Call(targets.backgroundVolume, v);
}

// Whole degrees only: 60.9 becomes 60.
void qn_LobbySettings::SetWeaponFov(float v) { pending.weaponFov = Mathf::FloorToInt(v); }

void qn_LobbySettings::SetFrameRateOption(int index) {
  if (index < 0 || index >= static_cast<int>(qn_GameData::Instance().FrameRateOptions().size())) return;
  pending.frameRateIndex = index;
  Application::SetTargetFrameRate(FrameRateOfOption(index));
  // Stored here because Save does not write the frame-rate option.
  PlayerPrefs::SetInt(SettingsKeys::FrameRateOption, index);
}

// Writes the store and applies nothing. A new master volume therefore reaches the listener only
// when the store is next read and applied, as in Load or ApplyMatchStartSettings. Motion blur is
// left out, so the in-match choice is not overwritten.
void qn_LobbySettings::Save() {
  using namespace SettingsKeys;
  PlayerPrefs::SetInt(Quality, pending.quality);
  PlayerPrefs::SetInt(Aniso, pending.anisotropic);
  PlayerPrefs::SetFloat(Volume, pending.volume);
  PlayerPrefs::SetFloat(BackVolume, pending.backVolume);
  PlayerPrefs::SetFloat(Sensitivity, pending.sensitivity);
  PlayerPrefs::SetFloat(SensitivityAim, pending.sensitivityAim);
  PlayerPrefs::SetInt(WeaponFov, pending.weaponFov);
  PropertiesKeys::SetBoolPrefs(MuteVoiceChat, pending.muteVoiceChat);
  PropertiesKeys::SetBoolPrefs(PushToTalk, pending.pushToTalk);
  PropertiesKeys::SetBoolPrefs(ShowFrameRate, pending.showFrameRate);
  PropertiesKeys::SetBoolPrefs(InvertHorizontal, pending.invertHorizontal);
  PropertiesKeys::SetBoolPrefs(InvertVertical, pending.invertVertical);
}

// Keeps the engine's order, so a text's position is the level to pass to SetQuality.
std::vector<std::string> qn_LobbySettings::QualityOptionTexts() {
  std::vector<std::string> out;
  for (const auto& n : QualitySettings::names()) out.push_back(Text::ToUpper(n));
  return out;
}

// Positions match the index SetFrameRateOption takes, and 0 is shown as the uncapped choice that
// FrameRateOfOption turns into -1.
std::vector<std::string> qn_LobbySettings::FrameRateOptionTexts() {
  std::vector<std::string> out;
  for (int fps : qn_GameData::Instance().FrameRateOptions()) out.push_back(fps == 0 ? "UNLIMITED" : std::to_string(fps));
  return out;
}

// --- in-match panel ---

void qn_InMatchSettings::Load() {
  // Read into a local first, so the two options this panel does not own can be carried over from
  // values before it is replaced.
  SettingsValues s = ReadStoredSettings();
  s.backVolume = values.backVolume;          // not an in-match option
  s.frameRateIndex = values.frameRateIndex;  // nor is the frame-rate cap
  values = s;
  QualitySettings::SetQualityLevel(values.quality);
  AudioListener::SetVolume(values.volume);
  // The targets are called directly rather than through the setters, which would write each value
  // back to the store, defaults included.
  Call(targets.sensitivity, values.sensitivity);
  Call(targets.sensitivityAim, values.sensitivityAim);
  Call(targets.weaponFov, values.weaponFov);
  qn_EventHandler::ChangeEffectsEvent(EffectFlags{values.motionBlur});
  Call(targets.muteVoiceChat, values.muteVoiceChat);
  Call(targets.pushToTalk, values.pushToTalk);
  Call(targets.showFrameRate, values.showFrameRate);
  Graphics::ApplyAnisotropic(values.anisotropic);
  Call(targets.invertVertical, values.invertVertical);
  Call(targets.invertHorizontal, values.invertHorizontal);
}

void qn_InMatchSettings::SetQuality(int level) {
  // Checked before anything is stored, so the panel never writes a level that ReadIndex would
  // reject under the same level count.
  if (level < 0 || level >= QualityCount()) return;
  values.quality = level;
  QualitySettings::SetQualityLevel(level);
  PlayerPrefs::SetInt(SettingsKeys::Quality, level);
}

// Expects 0 to 1: a stored value outside that range reads back as the default at the next load.
void qn_InMatchSettings::SetVolume(float v) {
  values.volume = v;
  AudioListener::SetVolume(v);
  PlayerPrefs::SetFloat(SettingsKeys::Volume, v);
}

void qn_InMatchSettings::SetSensitivity(float v) {
  values.sensitivity = v;
  Call(targets.sensitivity, v);
  PlayerPrefs::SetFloat(SettingsKeys::Sensitivity, v);
}

void qn_InMatchSettings::SetSensitivityAim(float v) {
  values.sensitivityAim = v;
  Call(targets.sensitivityAim, v);
  PlayerPrefs::SetFloat(SettingsKeys::SensitivityAim, v);
}

void qn_InMatchSettings::SetWeaponFov(float v) {
  // The target and the store both get the rounded value, so what is applied now equals what the
  // next Load reads.
  values.weaponFov = Mathf::FloorToInt(v);
  Call(targets.weaponFov, values.weaponFov);
  PlayerPrefs::SetInt(SettingsKeys::WeaponFov, values.weaponFov);
}

void qn_InMatchSettings::SetMotionBlur(bool on) {
  values.motionBlur = on;
  PropertiesKeys::SetBoolPrefs(SettingsKeys::MotionBlur, on);
  // Raised after the store is written, so a handler that reads the option there finds the new
  // value.
  qn_EventHandler::ChangeEffectsEvent(EffectFlags{on});
}

void qn_InMatchSettings::SetMuteVoiceChat(bool v) {
  values.muteVoiceChat = v;
  Call(targets.muteVoiceChat, v);
  PropertiesKeys::SetBoolPrefs(SettingsKeys::MuteVoiceChat, v);
}

void qn_InMatchSettings::SetPushToTalk(bool v) {
  values.pushToTalk = v;
  Call(targets.pushToTalk, v);
  PropertiesKeys::SetBoolPrefs(SettingsKeys::PushToTalk, v);
}

void qn_InMatchSettings::SetShowFrameRate(bool v) {
  values.showFrameRate = v;
  Call(targets.showFrameRate, v);
  PropertiesKeys::SetBoolPrefs(SettingsKeys::ShowFrameRate, v);
}

// Keeps and stores the raw number, not the mode it maps to.
void qn_InMatchSettings::SetAnisotropic(int value) {
  values.anisotropic = value;
  Graphics::ApplyAnisotropic(value);
  PlayerPrefs::SetInt(SettingsKeys::Aniso, value);
}

void qn_InMatchSettings::SetInvertVertical(bool v) {
  values.invertVertical = v;
  Call(targets.invertVertical, v);
  PropertiesKeys::SetBoolPrefs(SettingsKeys::InvertVertical, v);
}

void qn_InMatchSettings::SetInvertHorizontal(bool v) {
  values.invertHorizontal = v;
  Call(targets.invertHorizontal, v);
  PropertiesKeys::SetBoolPrefs(SettingsKeys::InvertHorizontal, v);
}

}  // namespace Kelt

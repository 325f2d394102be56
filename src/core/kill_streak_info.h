#pragma once
// Records of the kill-streak add-on that other subsystems read: the kill
// announcements of a streak and the streak abilities with their state.

#include "core/enums.h"
#include "core/event_records.h"
#include "platform/engine/input.h"
#include "platform/engine/json.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace Kelt {

// Travels in event 109 as its integer value.
enum class AbilityType : int32_t { UAV = 0, MissileGust = 1, Helicopter = 2 };
enum class KillNotifierTextType : int32_t { KillName = 0, KillCount = 1 };

template <>
struct EnumInfo<AbilityType> {
  struct Member {
    AbilityType value;
    std::string_view name;
  };
  static constexpr Member members[] = {
      {AbilityType::UAV, "UAV"}, {AbilityType::MissileGust, "MissileGust"}, {AbilityType::Helicopter, "Helicopter"}};
};
template <>
struct EnumInfo<KillNotifierTextType> {
  struct Member {
    KillNotifierTextType value;
    std::string_view name;
  };
  static constexpr Member members[] = {{KillNotifierTextType::KillName, "KillName"},
                                       {KillNotifierTextType::KillCount, "KillCount"}};
};
inline void to_json(Json& j, AbilityType e) { detail::EnumToJson(j, e); }
inline void from_json(const Json& j, AbilityType& e) { detail::EnumFromJson(j, e, "AbilityType"); }
inline void to_json(Json& j, KillNotifierTextType e) { detail::EnumToJson(j, e); }
inline void from_json(const Json& j, KillNotifierTextType& e) { detail::EnumFromJson(j, e, "KillNotifierTextType"); }

// One kill announcement ("1ST KILL", ...). The asset's fields first; the
// run-time fields are filled when the announcement is queued.
struct KillStreakInfo {
  std::string KillName = "Kill 0";
  int ExtraScore = 0;    // added to the killer's score when > 0
  std::string KillIcon;  // picture name
  std::string KillClip;  // sound name
  KELT_RECORD(KillStreakInfo, KillName, ExtraScore, KillIcon, KillClip)

  int killID = 0;  // the streak number it announces
  KillInfo info;
};

// One streak ability as the "KillStreakData" asset lists it, with its state
// in the current match.
struct qn_KillstreakAbilityInfo {
  std::string AbilityName;  // shown; also the kill feed's icon key of the ability's kills
  AbilityType abilityID = AbilityType::UAV;
  int KillsRequired = 2;   // streak length that unlocks it
  float WorkingTime = 5.f; // seconds the executer works
  KeyCode ExecuteKeyCode = KeyCode::Keypad0;
  std::string KeyName = "0";     // label of the key on the button
  bool CanBeInterrupted = true;  // true: the executer consumes it once it really starts
  bool syncExecuter = true;      // true: every member runs the executer (event 109)
  std::string Icon;              // picture name
  std::string abilityExecuter;   // template of the executer object; "" has none

  bool Available = false;  // unlocked and not yet used
  bool Used = false;       // used in this match
};

// The key is written by name ("Keypad0"); an integer is read too.
inline void to_json(Json& j, const qn_KillstreakAbilityInfo& a) {
  j = Json{{"AbilityName", a.AbilityName},   {"abilityID", a.abilityID},
           {"KillsRequired", a.KillsRequired}, {"WorkingTime", a.WorkingTime},
           {"ExecuteKeyCode", std::string(KeyCodeName(a.ExecuteKeyCode))},
           {"KeyName", a.KeyName},           {"CanBeInterrupted", a.CanBeInterrupted},
           {"syncExecuter", a.syncExecuter}, {"Icon", a.Icon},
           {"abilityExecuter", a.abilityExecuter}};
}

inline void from_json(const Json& j, qn_KillstreakAbilityInfo& a) {
  if (!j.is_object()) throw std::invalid_argument("expected an object for qn_KillstreakAbilityInfo");
  auto get = [&j](const char* key, auto& field) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
  };
  get("AbilityName", a.AbilityName);
  get("abilityID", a.abilityID);
  get("KillsRequired", a.KillsRequired);
  get("WorkingTime", a.WorkingTime);
  if (auto it = j.find("ExecuteKeyCode"); it != j.end() && !it->is_null()) {
    std::optional<KeyCode> k;
    if (it->is_string()) k = KeyCodeFromName(it->get_ref<const std::string&>());
    else if (it->is_number_integer() && it->get<long long>() >= 0 &&
             it->get<long long>() < static_cast<long long>(KeyCode::Count))
      k = static_cast<KeyCode>(it->get<long long>());
    if (!k) throw std::invalid_argument("not a key: " + it->dump());
    a.ExecuteKeyCode = *k;
  }
  get("KeyName", a.KeyName);
  get("CanBeInterrupted", a.CanBeInterrupted);
  get("syncExecuter", a.syncExecuter);
  get("Icon", a.Icon);
  get("abilityExecuter", a.abilityExecuter);
}

}  // namespace Kelt

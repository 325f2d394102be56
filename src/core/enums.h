/*
 * Defines the enumerations of the match model and converts their values to and from names,
 * integers and JSON. Each enumeration has a constexpr table of value and name pairs, and the
 * lookup templates scan that table, so the table decides what counts as a member. JSON writing is
 * a plain cast to the integer, while JSON reading goes through the lookups and throws on anything
 * the table does not list. A new enumeration therefore needs its enum, its KELT_ENUM_INFO line and
 * its KELT_ENUM_JSON line, in that order.
 */
#pragma once
// The shared enumerations of the match model.
//
// On the wire: the "Team" player property and the "rGm" room property carry
// the member name ("Team1", "TDM"); every other enumeration value in a
// property table, an event payload or instantiation data is its integer.
// In JSON records an enumeration is written as its integer and read from
// either the integer or the member name (designers write names).

#include "platform/engine/json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Kelt {

// The numbers are spelled out because they leave the program as integers: renumbering a member
// would change the meaning of data already stored or sent by a peer. Team also travels by name, so
// the strings in its table are just as fixed.
enum class Team : int32_t { None = 0, Team1 = 1, Team2 = 2, All = 3 };
enum class GameMode : int32_t { TDM = 0, FFA = 1, CTF = 2, SND = 3, CP = 4, GR = 5, LSM = 6, ELIM = 7, DM = 8 };
enum class MatchState : int32_t { Starting = 0, Playing = 1, Waiting = 2, Finishing = 3 };
// Waiting is 3 here but 2 in MatchState, so an integer of one must not be decoded as the other.
enum class RoomTimeState : int32_t { None = 0, Started = 1, Countdown = 2, Waiting = 3 };
enum class RoundStyle : int32_t { Rounds = 0, OneMacht = 1 };
// The saved class is stored as this integer, and GetSavePlayerClass in extensions.cpp checks it
// against the literal range 1 to 3; a fifth class would have to widen that range too.
enum class PlayerClass : int32_t { Assault = 0, Recon = 1, Support = 2, Engineer = 3 };
enum class AmmunitionType : int32_t { Clips = 0, Bullets = 1 };
enum class KillFeedWeaponShowMode : int32_t { WeaponName = 0, WeaponIcon = 1 };
// Numbering starts at 1, so the 0 that value initialisation gives names no member and
// EnumFromInt<LobbyJoinMethod>(0) is empty.
enum class LobbyJoinMethod : int32_t { DirectToMap = 1, WaitingRoom = 2 };
enum class KillCameraType : int32_t { OrbitTarget = 0, ObserveDeath = 1 };
// Zero is a real member, Admin, so a missing role cannot be expressed as 0.
enum class Role : int32_t { Admin = 0, Moderator = 1 };
enum class OnRoundStartedSpawn : int32_t { SpawnAfterSelectTeam = 0, WaitUntilRoundFinish = 1 };
enum class OnPlayerDie : int32_t { SpawnAfterDelay = 0, SpawnAfterRoundFinish = 1 };
// Also the fire mode of automatic weapons.
enum class GunType : int32_t {
  Shotgun = 0, Machinegun = 1, Sniper = 2, Pistol = 3, Burst = 4, Grenade = 5, Knife = 6, Launcher = 7
};
// What dealt a damage (no member has the value 2).
enum class DamageCause : int32_t { Player = 0, Bot = 1, Explosion = 3, FallDamage = 4, Self = 5, Map = 6, Fire = 7 };
// The local player's movement state.
enum class PlayerState : int32_t { Idle = 0, Walking = 1, Running = 2, Crouching = 3, Jumping = 4, Climbing = 5, Sliding = 6 };
// Content enumerations of the weapons and map hazards.
enum class ReloadPer : int32_t { Bullet = 0, Magazine = 1 };
enum class ChangeWeaponStyle : int32_t { HideAndDraw = 0, CounterStrike = 1, HideCompletelyAndThenDraw = 2 };
enum class ProjectileType : int32_t { Grenade = 0, Molotov = 1, Smoke = 2 };
enum class ExplosionType : int32_t { Normal = 0, Shake = 1 };
enum class AreaType : int32_t { Repeting = 0, OneTime = 1 };
// How a weapon pick-up is offered: looked at, or stood in.
enum class DetectMode : int32_t { Raycast = 0, Trigger = 1 };
// The weapon state of a player (no values 5 to 8).
enum class PlayerFPState : int32_t { Idle = 0, Firing = 1, Reloading = 2, Aiming = 3, Running = 4, FireAiming = 9 };

// Member names and values of each enumeration, in declaration order.
template <class E>
struct EnumInfo;

// Variadic because the preprocessor splits the braced pairs at their commas; __VA_ARGS__ puts them
// back together as the array initialiser. The primary EnumInfo is only declared, so a lookup on an
// enumeration without a table fails to compile instead of finding nothing at run time.
#define KELT_ENUM_INFO(E, ...)                                                      \
  template <>                                                                       \
  struct EnumInfo<E> {                                                              \
    struct Member {                                                                 \
      E value;                                                                      \
      std::string_view name;                                                        \
    };                                                                              \
    static constexpr Member members[] = {__VA_ARGS__};                              \
  };

// The compiler does not compare these lists with the enums. A member left out here would get an
// empty name, would not be found by name or integer, and would be written to JSON as a number that
// cannot be read back.
KELT_ENUM_INFO(Team, {Team::None, "None"}, {Team::Team1, "Team1"}, {Team::Team2, "Team2"}, {Team::All, "All"})
KELT_ENUM_INFO(GameMode, {GameMode::TDM, "TDM"}, {GameMode::FFA, "FFA"}, {GameMode::CTF, "CTF"},
               {GameMode::SND, "SND"}, {GameMode::CP, "CP"}, {GameMode::GR, "GR"}, {GameMode::LSM, "LSM"},
               {GameMode::ELIM, "ELIM"}, {GameMode::DM, "DM"})
KELT_ENUM_INFO(MatchState, {MatchState::Starting, "Starting"}, {MatchState::Playing, "Playing"},
               {MatchState::Waiting, "Waiting"}, {MatchState::Finishing, "Finishing"})
KELT_ENUM_INFO(RoomTimeState, {RoomTimeState::None, "None"}, {RoomTimeState::Started, "Started"},
               {RoomTimeState::Countdown, "Countdown"}, {RoomTimeState::Waiting, "Waiting"})
KELT_ENUM_INFO(RoundStyle, {RoundStyle::Rounds, "Rounds"}, {RoundStyle::OneMacht, "OneMacht"})
KELT_ENUM_INFO(PlayerClass, {PlayerClass::Assault, "Assault"}, {PlayerClass::Recon, "Recon"},
               {PlayerClass::Support, "Support"}, {PlayerClass::Engineer, "Engineer"})
KELT_ENUM_INFO(AmmunitionType, {AmmunitionType::Clips, "Clips"}, {AmmunitionType::Bullets, "Bullets"})
KELT_ENUM_INFO(KillFeedWeaponShowMode, {KillFeedWeaponShowMode::WeaponName, "WeaponName"},
               {KillFeedWeaponShowMode::WeaponIcon, "WeaponIcon"})
KELT_ENUM_INFO(LobbyJoinMethod, {LobbyJoinMethod::DirectToMap, "DirectToMap"},
               {LobbyJoinMethod::WaitingRoom, "WaitingRoom"})
KELT_ENUM_INFO(KillCameraType, {KillCameraType::OrbitTarget, "OrbitTarget"},
               {KillCameraType::ObserveDeath, "ObserveDeath"})
KELT_ENUM_INFO(Role, {Role::Admin, "Admin"}, {Role::Moderator, "Moderator"})
KELT_ENUM_INFO(OnRoundStartedSpawn, {OnRoundStartedSpawn::SpawnAfterSelectTeam, "SpawnAfterSelectTeam"},
               {OnRoundStartedSpawn::WaitUntilRoundFinish, "WaitUntilRoundFinish"})
KELT_ENUM_INFO(OnPlayerDie, {OnPlayerDie::SpawnAfterDelay, "SpawnAfterDelay"},
               {OnPlayerDie::SpawnAfterRoundFinish, "SpawnAfterRoundFinish"})
KELT_ENUM_INFO(GunType, {GunType::Shotgun, "Shotgun"}, {GunType::Machinegun, "Machinegun"},
               {GunType::Sniper, "Sniper"}, {GunType::Pistol, "Pistol"}, {GunType::Burst, "Burst"},
               {GunType::Grenade, "Grenade"}, {GunType::Knife, "Knife"}, {GunType::Launcher, "Launcher"})
KELT_ENUM_INFO(DamageCause, {DamageCause::Player, "Player"}, {DamageCause::Bot, "Bot"},
               {DamageCause::Explosion, "Explosion"}, {DamageCause::FallDamage, "FallDamage"},
               {DamageCause::Self, "Self"}, {DamageCause::Map, "Map"}, {DamageCause::Fire, "Fire"})
KELT_ENUM_INFO(PlayerState, {PlayerState::Idle, "Idle"}, {PlayerState::Walking, "Walking"},
               {PlayerState::Running, "Running"}, {PlayerState::Crouching, "Crouching"},
               {PlayerState::Jumping, "Jumping"}, {PlayerState::Climbing, "Climbing"},
               {PlayerState::Sliding, "Sliding"})
KELT_ENUM_INFO(PlayerFPState, {PlayerFPState::Idle, "Idle"}, {PlayerFPState::Firing, "Firing"},
               {PlayerFPState::Reloading, "Reloading"}, {PlayerFPState::Aiming, "Aiming"},
               {PlayerFPState::Running, "Running"}, {PlayerFPState::FireAiming, "FireAiming"})
KELT_ENUM_INFO(ReloadPer, {ReloadPer::Bullet, "Bullet"}, {ReloadPer::Magazine, "Magazine"})
KELT_ENUM_INFO(ChangeWeaponStyle, {ChangeWeaponStyle::HideAndDraw, "HideAndDraw"},
               {ChangeWeaponStyle::CounterStrike, "CounterStrike"},
               {ChangeWeaponStyle::HideCompletelyAndThenDraw, "HideCompletelyAndThenDraw"})
KELT_ENUM_INFO(ProjectileType, {ProjectileType::Grenade, "Grenade"}, {ProjectileType::Molotov, "Molotov"},
               {ProjectileType::Smoke, "Smoke"})
KELT_ENUM_INFO(ExplosionType, {ExplosionType::Normal, "Normal"}, {ExplosionType::Shake, "Shake"})
KELT_ENUM_INFO(AreaType, {AreaType::Repeting, "Repeting"}, {AreaType::OneTime, "OneTime"})
KELT_ENUM_INFO(DetectMode, {DetectMode::Raycast, "Raycast"}, {DetectMode::Trigger, "Trigger"})
#undef KELT_ENUM_INFO

// The member name of a value; "" for a value that names no member.
template <class E>
constexpr std::string_view EnumName(E value) {
  // A linear scan, not an index by value, because some enumerations have gaps: DamageCause has no
  // 2, and PlayerFPState jumps from 4 to 9.
  for (const auto& m : EnumInfo<E>::members)
    if (m.value == value) return m.name;
  return {};
}

// The member with exactly this name (ordinal), if any.
template <class E>
constexpr std::optional<E> EnumFromName(std::string_view name) {
  // The comparison is exact, so "Team1" gives Team::Team1 while "team1" and an empty name give
  // none.
  for (const auto& m : EnumInfo<E>::members)
    if (m.name == name) return m.value;
  return std::nullopt;
}

// The member with this integer value, if any (decoding a peer's integer).
template <class E>
constexpr std::optional<E> EnumFromInt(long long value) {
  // Both sides are compared as long long. Narrowing the input to int32_t first could wrap a large
  // number onto a member: 4294967297 would become 1 and pass as Team1.
  for (const auto& m : EnumInfo<E>::members)
    if (static_cast<long long>(m.value) == value) return m.value;
  return std::nullopt;
}

// For values going out. The way back is EnumFromInt, which checks membership; a bare static_cast
// from an integer does not.
template <class E>
constexpr int32_t ToInt(E value) {
  return static_cast<int32_t>(value);
}

namespace detail {
template <class E>
void EnumToJson(Json& j, E e) {
  // Writes the integer without a membership check, so a value outside the table is written as it
  // is and only fails when read.
  j = static_cast<int32_t>(e);
}
// The target e is assigned only after a successful lookup, so it keeps its old value when this
// throws.
template <class E>
void EnumFromJson(const Json& j, E& e, const char* type) {
  std::optional<E> v;
  // Only integer and string JSON values are looked up. For GameMode, 2 and "CTF" both give CTF,
  // while 2.0 is a floating-point number, "2" is no member's name, and both end in the throw
  // below, as do null and booleans.
  if (j.is_number_integer()) v = EnumFromInt<E>(j.get<long long>());
  else if (j.is_string()) v = EnumFromName<E>(j.get_ref<const std::string&>());
  // The message carries the enumeration's name and the offending JSON text, for example: not a
  // member of Team: 9.
  if (!v) throw std::invalid_argument(std::string("not a member of ") + type + ": " + j.dump());
  e = *v;
}
}  // namespace detail

// These must be non-template functions in the enumeration's own namespace: the JSON library finds
// them by argument-dependent lookup, and overload resolution prefers them to its generic enum
// conversion, which would accept any integer unchecked. #E supplies the type name for the error
// message.
#define KELT_ENUM_JSON(E)                                                      \
  inline void to_json(Json& j, E e) { detail::EnumToJson(j, e); }             \
  inline void from_json(const Json& j, E& e) { detail::EnumFromJson(j, e, #E); }
KELT_ENUM_JSON(Team)
KELT_ENUM_JSON(GameMode)
KELT_ENUM_JSON(MatchState)
KELT_ENUM_JSON(RoomTimeState)
KELT_ENUM_JSON(RoundStyle)
KELT_ENUM_JSON(PlayerClass)
KELT_ENUM_JSON(AmmunitionType)
KELT_ENUM_JSON(KillFeedWeaponShowMode)
KELT_ENUM_JSON(LobbyJoinMethod)
KELT_ENUM_JSON(KillCameraType)
KELT_ENUM_JSON(Role)
KELT_ENUM_JSON(OnRoundStartedSpawn)
KELT_ENUM_JSON(OnPlayerDie)
KELT_ENUM_JSON(GunType)
KELT_ENUM_JSON(DamageCause)
KELT_ENUM_JSON(PlayerState)
KELT_ENUM_JSON(PlayerFPState)
KELT_ENUM_JSON(ReloadPer)
KELT_ENUM_JSON(ChangeWeaponStyle)
KELT_ENUM_JSON(ProjectileType)
KELT_ENUM_JSON(ExplosionType)
KELT_ENUM_JSON(AreaType)
KELT_ENUM_JSON(DetectMode)
#undef KELT_ENUM_JSON

}  // namespace Kelt

#pragma once
// JSON for plain records, authored component fields and data files.
//
// Records write their fields in declaration order without white space;
// reading keeps the current (default) value of every member that is absent.
// Vectors are written as {"x":..,"y":..,"z":..}; they read from that form or
// from an array [x, y, z]. Quaternions read from {"x","y","z","w"}, [x,y,z,w]
// or, for authoring, three Euler angles in degrees.

#include "platform/engine/math.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Kelt {

using Json = nlohmann::ordered_json;

// Deeper nesting than any authored file needs; bounds the recursion of every
// later copy, comparison and walk of a parsed document.
inline constexpr int kMaxJsonDepth = 128;

// Parses text; on failure (malformed, or nested deeper than `maxDepth`)
// returns nullopt and fills `error` (if given).
std::optional<Json> ParseJson(std::string_view text, std::string* error = nullptr, int maxDepth = kMaxJsonDepth);

// Empty when the text's arrays and objects nest at most `maxDepth` deep, else
// why not (a cheap scan; the text need not be valid JSON otherwise).
std::string JsonDepthProblem(std::string_view text, int maxDepth = kMaxJsonDepth);

namespace detail {
template <class T>
struct IsStdVector : std::false_type {};
template <class T, class A>
struct IsStdVector<std::vector<T, A>> : std::true_type {};

template <class T>
std::string NumberTypeName() {
  if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? "a float" : "a double";
  else return std::string(std::is_signed_v<T> ? "a " : "an unsigned ") + std::to_string(sizeof(T) * 8) + "-bit integer";
}

// The number as a T when T holds it (integers truncate a fraction, as a
// cast would); nullopt when it does not fit or is not finite.
template <class T, class J>
std::optional<T> FittingNumber(const J& j) {
  using L = std::numeric_limits<T>;
  if constexpr (std::is_floating_point_v<T>) {
    const double d = j.template get<double>();
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(L::max())) return std::nullopt;
    return static_cast<T>(d);
  } else if (j.is_number_unsigned()) {
    const auto u = j.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(L::max())) return std::nullopt;
    return static_cast<T>(u);
  } else if (j.is_number_integer()) {
    const auto s = j.template get<std::int64_t>();
    if (s < 0 ? (!L::is_signed || s < static_cast<std::int64_t>(L::min()))
              : static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(L::max()))
      return std::nullopt;
    return static_cast<T>(s);
  } else {
    // 2^digits is exact in a double; below it every truncated value fits.
    const double d = std::trunc(j.template get<double>());
    const double top = std::ldexp(1.0, L::digits);
    if (!std::isfinite(d) || d >= top || d < (L::is_signed ? -top : 0.0)) return std::nullopt;
    return static_cast<T>(d);
  }
}

// Reads a value of content: numbers must fit the type they fill (a
// std::out_of_range naming the value otherwise), arrays read element by
// element so the same holds inside them; everything else as the library does.
template <class J, class T>
void ReadJsonValue(const J& j, T& out) {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    if (!j.is_number()) {
      j.get_to(out);  // the library's type error names what it found
      return;
    }
    auto v = FittingNumber<T>(j);
    if (!v) throw std::out_of_range(j.dump() + " is outside the range of " + NumberTypeName<T>());
    out = *v;
  } else if constexpr (std::is_enum_v<T>) {
    // Whatever reads the member by number converts it: it must fit first.
    if (j.is_number_float() && !FittingNumber<std::underlying_type_t<T>>(j))
      throw std::out_of_range(j.dump() + " is outside the range of " + NumberTypeName<std::underlying_type_t<T>>());
    j.get_to(out);
  } else if constexpr (IsStdVector<T>::value) {
    if (!j.is_array()) throw std::invalid_argument("expected an array, found " + std::string(j.type_name()));
    T v;
    v.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      typename T::value_type e{};
      try {
        ReadJsonValue(j[i], e);
      } catch (const std::exception& ex) {
        throw std::invalid_argument("[" + std::to_string(i) + "]: " + ex.what());
      }
      v.push_back(std::move(e));
    }
    out = std::move(v);
  } else {
    j.get_to(out);
  }
}

// One named field of a record; a failure names the field.
template <class J, class T>
void ReadJsonField(const J& j, T& out, const char* name) {
  try {
    ReadJsonValue(j, out);
  } catch (const std::exception& ex) {
    throw std::invalid_argument(std::string(name) + ": " + ex.what());
  }
}
}  // namespace detail

// The member `key` of an object read as a T with the checks above; nullopt
// when absent or null. Throws (naming the key) when present but unfit.
template <class T, class J>
std::optional<T> ReadMember(const J& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  T v{};
  detail::ReadJsonField(*it, v, std::string(key).c_str());
  return v;
}

template <class T>
std::string ToJsonText(const T& record) {
  Json j = record;
  return j.dump();
}

// Reads a record from text; false (and the record untouched where it
// failed) when the text is not JSON of the right shape.
template <class T>
bool FromJsonText(std::string_view text, T& record, std::string* error = nullptr) {
  auto j = ParseJson(text, error);
  if (!j) return false;
  try {
    from_json(*j, record);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace Kelt

#define KELT_JSON_TO_FIELD(f) kelt_j[#f] = kelt_t.f;
#define KELT_JSON_FROM_FIELD(f)                                                   \
  if (auto kelt_it = kelt_j.find(#f); kelt_it != kelt_j.end() && !kelt_it->is_null()) \
    ::Kelt::detail::ReadJsonField(*kelt_it, kelt_t.f, #f);

// Inside a record or component: its authored/serialized fields.
#define KELT_FIELDS(Type, ...)                                                          \
  friend void to_json(::Kelt::Json& kelt_j, const Type& kelt_t) {                       \
    kelt_j = ::Kelt::Json::object();                                                    \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KELT_JSON_TO_FIELD, __VA_ARGS__))          \
  }                                                                                     \
  friend void from_json(const ::Kelt::Json& kelt_j, Type& kelt_t) {                     \
    if (!kelt_j.is_object()) throw std::invalid_argument("expected an object for " #Type); \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KELT_JSON_FROM_FIELD, __VA_ARGS__))        \
  }
#define KELT_RECORD(Type, ...) KELT_FIELDS(Type, __VA_ARGS__)

namespace glm {
void to_json(Kelt::Json& j, const vec2& v);
void from_json(const Kelt::Json& j, vec2& v);
void to_json(Kelt::Json& j, const vec3& v);
void from_json(const Kelt::Json& j, vec3& v);
void to_json(Kelt::Json& j, const vec4& v);
void from_json(const Kelt::Json& j, vec4& v);
void to_json(Kelt::Json& j, const quat& q);
void from_json(const Kelt::Json& j, quat& q);
}  // namespace glm

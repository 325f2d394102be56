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

#include <optional>
#include <string>

namespace Kelt {

using Json = nlohmann::ordered_json;

// Parses text; on failure returns nullopt and fills `error` (if given).
std::optional<Json> ParseJson(std::string_view text, std::string* error = nullptr);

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
#define KELT_JSON_FROM_FIELD(f) \
  if (auto kelt_it = kelt_j.find(#f); kelt_it != kelt_j.end() && !kelt_it->is_null()) kelt_it->get_to(kelt_t.f);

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

/*
 * Guards and parses JSON text, and converts glm vectors and rotations to and from it. ParseJson
 * first runs the nesting scan, then the library parser, and turns a failure of either into nullopt
 * plus a message. The from_json overloads instead throw on a wrong shape, and pass each component
 * through Num.
 */
#include "platform/engine/json.h"

namespace Kelt {

std::string JsonDepthProblem(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so the quote in \" does not end the string and brackets
      // inside strings are never counted.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With maxDepth 2, "[[[" raises depth to 3 at byte 2 and is refused there.
      if (++depth > maxDepth)
        return "nested deeper than " + std::to_string(maxDepth) + " levels (at byte " + std::to_string(i) + ")";
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

std::optional<Json> ParseJson(std::string_view text, std::string* error, int maxDepth) {
  // Runs before the parser, so a document nested too deeply is never built.
  if (std::string why = JsonDepthProblem(text, maxDepth); !why.empty()) {
    if (error) *error = why;
    return std::nullopt;
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace Kelt

namespace glm {
namespace {
// Rejects non-numbers itself, since the library would turn true into 1; ReadJsonValue then throws
// for a value beyond float range, such as 1e39.
float Num(const Kelt::Json& j) {
  if (!j.is_number()) throw std::invalid_argument("expected a number");
  float v = 0.f;
  Kelt::detail::ReadJsonValue(j, v);
  return v;
}
}  // namespace

void to_json(Kelt::Json& j, const vec2& v) { j = Kelt::Json{{"x", v.x}, {"y", v.y}}; }
void from_json(const Kelt::Json& j, vec2& v) {
  if (j.is_array() && j.size() == 2) {
    v = {Num(j[0]), Num(j[1])};
  } else if (j.is_object()) {
    // An absent key keeps the component's current value, but a null one throws in Num.
    if (j.contains("x")) v.x = Num(j["x"]);
    if (j.contains("y")) v.y = Num(j["y"]);
  } else {
    throw std::invalid_argument("expected a 2-vector");
  }
}
void to_json(Kelt::Json& j, const vec3& v) { j = Kelt::Json{{"x", v.x}, {"y", v.y}, {"z", v.z}}; }
void from_json(const Kelt::Json& j, vec3& v) {
  if (j.is_array() && j.size() == 3) {
    v = {Num(j[0]), Num(j[1]), Num(j[2])};
  } else if (j.is_object()) {
    if (j.contains("x")) v.x = Num(j["x"]);
    if (j.contains("y")) v.y = Num(j["y"]);
    if (j.contains("z")) v.z = Num(j["z"]);
  } else {
    throw std::invalid_argument("expected a 3-vector");
  }
}
void to_json(Kelt::Json& j, const vec4& v) { j = Kelt::Json{{"x", v.x}, {"y", v.y}, {"z", v.z}, {"w", v.w}}; }
void from_json(const Kelt::Json& j, vec4& v) {
  if (j.is_array() && j.size() == 4) {
    v = {Num(j[0]), Num(j[1]), Num(j[2]), Num(j[3])};
  } else if (j.is_object()) {
    // Colours may be authored as r, g, b, a.
    if (j.contains("x")) v.x = Num(j["x"]);
    if (j.contains("y")) v.y = Num(j["y"]);
    if (j.contains("z")) v.z = Num(j["z"]);
    if (j.contains("w")) v.w = Num(j["w"]);
    // Read after x, y, z and w, so a colour key wins when both are present.
    if (j.contains("r")) v.x = Num(j["r"]);
    if (j.contains("g")) v.y = Num(j["g"]);
    if (j.contains("b")) v.z = Num(j["b"]);
    if (j.contains("a")) v.w = Num(j["a"]);
  } else {
    throw std::invalid_argument("expected a 4-vector");
  }
}
void to_json(Kelt::Json& j, const quat& q) { j = Kelt::Json{{"x", q.x}, {"y", q.y}, {"z", q.z}, {"w", q.w}}; }
void from_json(const Kelt::Json& j, quat& q) {
  if (j.is_array() && j.size() == 3) {
    q = Kelt::Quat::Euler(Num(j[0]), Num(j[1]), Num(j[2]));
  } else if (j.is_array() && j.size() == 4) {
    // The array is x, y, z, w while the constructor takes w first, hence index 3 leads.
    q = glm::normalize(quat(Num(j[3]), Num(j[0]), Num(j[1]), Num(j[2])));
  } else if (j.is_object()) {
    // Absent keys take identity's components here, not q's current ones: {"y":1} gives w 1, y 1,
    // normalized to a 90 degree yaw.
    q = glm::normalize(quat(j.contains("w") ? Num(j["w"]) : 1.f, j.contains("x") ? Num(j["x"]) : 0.f,
                            j.contains("y") ? Num(j["y"]) : 0.f, j.contains("z") ? Num(j["z"]) : 0.f));
  } else {
    throw std::invalid_argument("expected a rotation");
  }
}
}  // namespace glm

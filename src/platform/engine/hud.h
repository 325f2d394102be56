#pragma once
// The HUD of a headless core: each piece keeps its visible state and can
// record the operations the logic calls on it (name and arguments, in
// order), so tests can assert on what a player would have been shown and an
// app can print it. How many calls a piece keeps is a setting of its device
// (Presentation::hudCallHistory): none by default, so a long match holds
// only the visible state; tests that read calls turn it up.

#include "platform/engine/component.h"

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Kelt {

struct HudCall {
  std::string name;
  std::vector<std::string> args;
  uint64_t frame = 0;
};

namespace detail {
inline std::string HudArg(const std::string& s) { return s; }
inline std::string HudArg(std::string_view s) { return std::string(s); }
inline std::string HudArg(const char* s) { return s ? s : ""; }
inline std::string HudArg(bool b) { return b ? "true" : "false"; }
template <class T>
std::string HudArg(const T& v) {
  if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_arithmetic_v<T>) {
    std::ostringstream o;
    o << v;
    return o.str();
  } else if constexpr (std::is_same_v<T, Vector3>) {
    std::ostringstream o;
    o << "(" << v.x << ", " << v.y << ", " << v.z << ")";
    return o.str();
  } else {
    return "?";
  }
}
}  // namespace detail

class HudPiece : public Component {
 public:
  // Records a call when the device keeps calls (the arguments are not even
  // formatted otherwise); beyond the device's bound the oldest goes.
  template <class... Args>
  void Record(std::string_view op, const Args&... args) {
    if (KeepsCalls()) RecordArgs(op, {detail::HudArg(args)...});
  }
  void RecordArgs(std::string_view op, std::vector<std::string> args);
  bool KeepsCalls() const;

  const std::deque<HudCall>& calls() const { return calls_; }
  // The last call of that name, or null.
  const HudCall* Last(std::string_view op) const;
  size_t CountOf(std::string_view op) const;
  void ClearCalls() { calls_.clear(); }

  // Visible state: shown flag and named values ("text", "value", ...).
  bool shown() const { return shown_; }
  void Show(bool s);
  void SetValue(const std::string& key, std::string value) { values_[key] = std::move(value); }
  std::string Value(const std::string& key) const;
  const std::map<std::string, std::string>& values() const { return values_; }

  // One line per call, for apps.
  std::string Dump() const;

 private:
  std::deque<HudCall> calls_;
  bool shown_ = true;
  std::map<std::string, std::string> values_;
};

}  // namespace Kelt

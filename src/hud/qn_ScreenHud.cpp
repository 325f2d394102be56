/*
 * Stores three kinds of state for named elements in the piece's one set of values. Each setter
 * records the call and writes under a prefixed key, and its reader builds the same key.
 */
#include "hud/qn_ScreenHud.h"

namespace Kelt {
namespace {
// The prefix keeps the kinds apart: element "play" uses "text:play", "shown:play" and
// "interactable:play".
std::string Key(const char* kind, std::string_view element) { return std::string(kind) + std::string(element); }
}  // namespace

void qn_ScreenHud::SetText(std::string_view element, std::string_view text) {
  Record("SetText", element, text);
  SetValue(Key("text:", element), std::string(text));
}
std::string qn_ScreenHud::Text(std::string_view element) const { return Value(Key("text:", element)); }

void qn_ScreenHud::SetShown(std::string_view element, bool shown) {
  Record("SetShown", element, shown);
  SetValue(Key("shown:", element), shown ? "true" : "false");
}
bool qn_ScreenHud::IsShown(std::string_view element) const { return Value(Key("shown:", element)) == "true"; }

void qn_ScreenHud::SetInteractable(std::string_view element, bool interactable) {
  Record("SetInteractable", element, interactable);
  SetValue(Key("interactable:", element), interactable ? "true" : "false");
}
bool qn_ScreenHud::IsInteractable(std::string_view element) const {
  return Value(Key("interactable:", element)) == "true";
}

}  // namespace Kelt

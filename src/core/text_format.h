#pragma once
// Composition of user-visible texts from numbered placeholders:
//   Text::Format("{0} <b>+{1}</b>", weapon, 50)
// Items are {index[,alignment][:suffix]}; "{{" and "}}" stand for braces.
// Suffixes: "N0" (grouped integer, "," between groups), "Nk", "D2" (integer
// zero-padded to 2 digits), "Fk" (k fixed decimals), "X2" (upper-case
// hexadecimal, "x2" lower), "G", and digit patterns such as "00", "000",
// "0.0". Locale-free: "." is the decimal point and halves round away from
// zero (on the shortest decimal form of the value, so 2.675 gives 2.68).
// Arguments are inserted as they are, never parsed again (a nickname may
// hold "{"). A missing index or an unknown suffix is logged and the item
// left as written (index) or formatted plainly (suffix); nothing throws.

#include "core/enums.h"
#include "platform/engine/math.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace Kelt::Text {

// One argument, held by value for numbers and by view for text (valid for
// the duration of the call).
class Arg {
 public:
  enum class Kind : uint8_t { Int, Double, Float, Text };
  Arg(const std::string& s) : kind_(Kind::Text), text_(s) {}
  Arg(std::string_view s) : kind_(Kind::Text), text_(s) {}
  Arg(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
  Arg(char c) = delete;  // ambiguous between a number and a text
  Arg(bool b) : kind_(Kind::Text), text_(b ? "True" : "False") {}
  Arg(float f) : kind_(Kind::Float), d_(f) {}
  Arg(double d) : kind_(Kind::Double), d_(d) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>, int> = 0>
  Arg(T v) : kind_(Kind::Int), i_(static_cast<long long>(v)) {}
  // Enumerations read as their member name, as the texts expect ("Moderator").
  template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
  Arg(E e) : kind_(Kind::Text), text_(EnumName(e)) {}

  Kind kind() const { return kind_; }
  long long intValue() const { return i_; }
  double doubleValue() const { return d_; }
  std::string_view text() const { return text_; }

 private:
  Kind kind_;
  long long i_ = 0;
  double d_ = 0.0;
  std::string_view text_;
};

std::string FormatArgs(std::string_view pattern, std::initializer_list<Arg> args);

template <class... A>
std::string Format(std::string_view pattern, const A&... args) {
  return FormatArgs(pattern, {Arg(args)...});
}

// One value with one suffix ("N0", "F2", ...); "" formats plainly.
std::string FormatValue(const Arg& value, std::string_view suffix);

// A colour as hexadecimal digits: "RRGGBB", or "RRGGBBAA" with alpha. Each
// channel is clamped to [0, 1] and rounded to the nearest of 0..255.
std::string ColorToHex(const Vector4& color, bool withAlpha);

// Text upper-cased in ASCII (the texts' "upper-cased" titles); other bytes kept.
std::string ToUpper(std::string_view s);

// Texts that come from peers (nicknames, chat, notices) end up inside rich
// text. SafePeerText caps the length and escapes "<" so a peer cannot open a
// tag; CapText only caps. Both cut at maxBytes without splitting a UTF-8
// sequence.
std::string SafePeerText(std::string_view text, size_t maxBytes);
std::string_view CapText(std::string_view text, size_t maxBytes);
// SafePeerText for a text shown as one line (a chat line): line breaks, the
// Unicode ones included, and other control characters become blanks.
std::string SafePeerLine(std::string_view text, size_t maxBytes);
// The first `count` characters (code points) of a UTF-8 text; a malformed
// byte counts as one character.
std::string_view FirstChars(std::string_view text, size_t count);
inline constexpr size_t kMaxPeerName = 64;      // bytes
inline constexpr size_t kMaxPeerMessage = 256;  // bytes

}  // namespace Kelt::Text

/*
 * Expands numbered placeholders into text and prepares colours and peer texts for display.
 * FormatArgs walks the pattern and hands each argument with its suffix to FormatValue, which picks
 * a layout: Fixed, Pattern, integer digits, or Plain as the fallback. Fixed and Pattern turn the
 * number into a string of decimal digits and round that string, so binary arithmetic adds no error
 * of its own. The sign is kept apart from the digits and put in front last. The colour and UTF-8
 * helpers after FormatArgs stand apart from this path, and no function keeps state between calls.
 */
#include "core/text_format.h"

#include "platform/engine/log.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace Kelt::Text {
namespace {

// A finite non-negative value as decimal digits and the position of the
// decimal point: value = 0.d1d2d3... * 10^pointPos.
struct Decimal {
  std::string digits;  // no leading zeros unless the value is 0
  int pointPos = 0;
  bool negative = false;
};

// The value must be finite, since the parsing below relies on an exponent being present; callers
// test this first. For 1234.5 the scientific form is "1.2345e+03", which gives digits "12345" and
// pointPos 4.
Decimal ToDecimal(const Arg& a) {
  Decimal d;
  if (a.kind() == Arg::Kind::Int) {
    long long v = a.intValue();
    d.negative = v < 0;
    // Negating in unsigned arithmetic also works for the lowest long long, whose magnitude has no
    // signed counterpart.
    unsigned long long u = d.negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    d.digits = std::to_string(u);
    d.pointPos = static_cast<int>(d.digits.size());
    return d;
  }
  double v = a.doubleValue();
  // Negative zero counts as non-negative, so it never prints as "-0" through this path.
  d.negative = std::signbit(v) && v != 0.0;
  char buf[64];
  std::to_chars_result r;
  // The shortest form that reads back as the same value: what a reader sees.
  if (a.kind() == Arg::Kind::Float)
    r = std::to_chars(buf, buf + sizeof buf, std::fabs(static_cast<float>(v)), std::chars_format::scientific);
  else
    r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // from_chars accepts a minus but not a plus, so a "+" after the "e" has to be stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  for (char c : mant)
    if (c != '.') d.digits.push_back(c);
  d.pointPos = exp + 1;
  if (d.digits == "0") d.pointPos = 1;
  return d;
}

// Rounds to `decimals` places, halves away from zero; returns integer and
// fraction digit strings.
void RoundDecimal(const Decimal& d, int decimals, std::string& intPart, std::string& fracPart) {
  // Digits of the value at positions ... pointPos-1 | pointPos ... (fraction).
  int keep = d.pointPos + decimals;  // digits kept from the start of `digits`
  std::string kept;
  bool roundUp = false;
  // A negative keep means the first digit lies beyond the place that decides rounding, so the
  // result is zero: 0.001 at 1 decimal has keep -1. With keep 0 the first digit still decides, and
  // 0.05 at 1 decimal becomes 0.1.
  if (keep < 0) {
    kept.clear();
  } else {
    for (int i = 0; i < keep; ++i) kept.push_back(i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0');
    if (keep < static_cast<int>(d.digits.size())) roundUp = d.digits[keep] >= '5';
  }
  if (roundUp) {
    // The carry runs left through the nines. 9.99 at 1 decimal keeps "99", which turns to "00" and
    // gains a leading 1; the split counts from the right, so "100" reads as 10.0.
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) ++kept[i];
    else { kept.insert(kept.begin(), '1'); ++keep; }
  }
  // Split at the point: kept has (keep) digits where the last `decimals` are fraction.
  int intLen = static_cast<int>(kept.size()) - decimals;
  if (intLen > 0) {
    intPart = kept.substr(0, intLen);
    fracPart = kept.substr(intLen);
  } else {
    intPart = "0";
    // Zeros between the point and the first kept digit are restored here: 0.05 at 3 decimals keeps
    // "50" with intLen -1, giving "050".
    fracPart = std::string(-intLen, '0') + kept;
  }
  size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  if (static_cast<int>(fracPart.size()) < decimals) fracPart.append(decimals - fracPart.size(), '0');
}

// Tells whether a rounded number shows only zeros, in which case Fixed and Pattern drop the minus:
// -0.004 at 2 decimals prints "0.00".
bool IsZero(const std::string& i, const std::string& f) {
  return i.find_first_not_of('0') == std::string::npos && f.find_first_not_of('0') == std::string::npos;
}

std::string Group(const std::string& digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    // Counting the digits still to come puts the commas right whatever the length: for "1234567"
    // they fall before indexes 1 and 4, giving "1,234,567". The input must hold digits only,
    // without a sign.
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string NonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-Infinity" : "Infinity";
}

std::string Plain(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::Text: return std::string(a.text());
    case Arg::Kind::Int: return std::to_string(a.intValue());
    default: break;
  }
  double v = a.doubleValue();
  if (!std::isfinite(v)) return NonFinite(v);
  char buf[64];
  // A float is converted as a float, so 0.1f reads "0.1" and not the longer digits of its double
  // value.
  std::to_chars_result r = a.kind() == Arg::Kind::Float ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                                                        : std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // Shortest form may use an exponent for very large or small values; keep
  // it readable as plain digits when it is within a sane range.
  if (s.find('e') != std::string::npos && std::fabs(v) < 1e15 && std::fabs(v) >= 1e-5) {
    Decimal d = ToDecimal(a);
    std::string ip, fp;
    // Enough decimals to hold every digit, so nothing is rounded away. 100000 arrives as "1e+05"
    // with pointPos 6 and needs 0 decimals; 0.00002 has pointPos -4 and needs 5.
    int decimals = std::max(0, static_cast<int>(d.digits.size()) - d.pointPos);
    RoundDecimal(d, decimals, ip, fp);
    s = (d.negative ? "-" : "") + ip + (fp.empty() ? "" : "." + fp);
  }
  for (char& ch : s)
    if (ch == 'e') ch = 'E';
  return s;
}

void LogSuffix(std::string_view suffix, const Arg& a) {
  std::string m = "Text format: unknown format suffix \"";
  m += suffix;
  m += "\" for ";
  m += a.kind() == Arg::Kind::Int ? "an integer" : "a number";
  m += "; formatted plainly.";
  Debug::LogWarning(m);
}

// Parses "k" after a standard suffix letter; -1 when absent; -2 when bad.
int Precision(std::string_view rest) {
  if (rest.empty()) return -1;
  // Two digits at most keep the precision at 99 or below, which bounds the padding; "N100" is
  // therefore reported as bad.
  if (rest.size() > 2) return -2;
  int p = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return -2;
    p = p * 10 + (c - '0');
  }
  return p;
}

bool IsDigitPattern(std::string_view s) {
  if (s.empty()) return false;
  bool point = false;
  for (char c : s) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c != '0' && c != '#') {
      return false;
    }
  }
  return true;
}

std::string Fixed(const Arg& a, int decimals, bool grouped) {
  if (a.kind() != Arg::Kind::Int && !std::isfinite(a.doubleValue())) return NonFinite(a.doubleValue());
  Decimal d = ToDecimal(a);
  std::string ip, fp;
  RoundDecimal(d, decimals, ip, fp);
  std::string out = (d.negative && !IsZero(ip, fp)) ? "-" : "";
  out += grouped ? Group(ip) : ip;
  if (decimals > 0) out += "." + fp;
  return out;
}

std::string Pattern(const Arg& a, std::string_view pat) {
  if (a.kind() != Arg::Kind::Int && !std::isfinite(a.doubleValue())) return NonFinite(a.doubleValue());
  size_t dot = pat.find('.');
  std::string_view ipat = pat.substr(0, dot);
  std::string_view fpat = dot == std::string_view::npos ? std::string_view{} : pat.substr(dot + 1);
  int minInt = 0;
  for (char c : ipat) minInt += c == '0';
  int required = 0;
  // Decimals are mandatory up to the last "0" of the pattern, and later ones are trimmed when
  // zero: "0.0#" requires one, so 2 prints "2.0" and 2.25 prints "2.25".
  for (size_t i = 0; i < fpat.size(); ++i)
    if (fpat[i] == '0') required = static_cast<int>(i) + 1;
  Decimal d = ToDecimal(a);
  std::string ip, fp;
  RoundDecimal(d, static_cast<int>(fpat.size()), ip, fp);
  bool zero = IsZero(ip, fp);
  while (static_cast<int>(fp.size()) > required && !fp.empty() && fp.back() == '0') fp.pop_back();
  // Without a "0" before the point a zero integer part disappears: "#.##" prints 0.5 as ".5", and
  // "#" prints 0 as an empty text.
  if (ip == "0" && minInt == 0) ip.clear();
  if (static_cast<int>(ip.size()) < minInt) ip.insert(0, minInt - ip.size(), '0');
  std::string out = (d.negative && !zero) ? "-" : "";
  out += ip;
  if (!fp.empty()) out += "." + fp;
  return out;
}

}  // namespace

std::string FormatValue(const Arg& a, std::string_view suffix) {
  if (suffix.empty() || a.kind() == Arg::Kind::Text) return Plain(a);
  char letter = suffix[0];
  int prec = Precision(suffix.substr(1));
  bool isInt = a.kind() == Arg::Kind::Int;
  // This test must come before the precision check, because patterns such as "0.0" or "0000" do
  // not parse as a letter with a precision and would be rejected there.
  if (IsDigitPattern(suffix)) return Pattern(a, suffix);
  if (prec == -2) {
    LogSuffix(suffix, a);
    return Plain(a);
  }
  switch (letter) {
    case 'N':
    case 'n': return Fixed(a, prec < 0 ? 2 : prec, true);
    case 'F':
    case 'f': return Fixed(a, prec < 0 ? 2 : prec, false);
    case 'G':
    case 'g':
      // Only a bare "G" is supported; "G3" leaves the switch, is logged and prints plainly, as
      // does "D" or "X" on a non-integer.
      if (prec < 0) return Plain(a);
      break;
    case 'D':
    case 'd':
      if (isInt) {
        long long v = a.intValue();
        unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        std::string s = std::to_string(u);
        // Padding precedes the sign, so the precision counts digits alone: -7 with "D3" gives
        // "-007".
        if (prec > 0 && static_cast<int>(s.size()) < prec) s.insert(0, prec - s.size(), '0');
        return (v < 0 ? "-" : "") + s;
      }
      break;
    case 'X':
    case 'x':
      if (isInt) {
        // The argument's original width is no longer known here, so a 64-bit -1 also prints as
        // "FFFFFFFF"; values below INT32_MIN print all sixteen digits.
        long long v = a.intValue();
        // Negative 32-bit values print as their two's complement, as an int would.
        unsigned long long u = (v < 0 && v >= INT32_MIN) ? static_cast<uint32_t>(static_cast<int32_t>(v))
                                                          : static_cast<unsigned long long>(v);
        char buf[32];
        std::snprintf(buf, sizeof buf, letter == 'X' ? "%llX" : "%llx", u);
        std::string s = buf;
        if (prec > 0 && static_cast<int>(s.size()) < prec) s.insert(0, prec - s.size(), '0');
        return s;
      }
      break;
    default: break;
  }
  LogSuffix(suffix, a);
  return Plain(a);
}

std::string FormatArgs(std::string_view p, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(p.size() + 16 * args.size());
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '}') {
      out.push_back('}');
      // A single "}" outside an item is kept as it stands, without a warning.
      i += (i + 1 < p.size() && p[i + 1] == '}') ? 2 : 1;
      continue;
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < p.size() && p[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    size_t close = p.find('}', i + 1);
    if (close == std::string_view::npos) {
      Debug::LogWarning("Text format: unclosed \"{\" in \"" + std::string(p) + "\".");
      out.append(p.substr(i));
      break;
    }
    std::string_view item = p.substr(i + 1, close - i - 1);
    std::string_view suffix;
    // The suffix is split off first, so a comma after the colon belongs to it. "{0,-8:N0}" gives
    // suffix "N0", alignment -8 and index 0.
    if (size_t colon = item.find(':'); colon != std::string_view::npos) {
      suffix = item.substr(colon + 1);
      item = item.substr(0, colon);
    }
    int align = 0;
    if (size_t comma = item.find(','); comma != std::string_view::npos) {
      std::string_view a = item.substr(comma + 1);
      while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
      if (std::from_chars(a.data(), a.data() + a.size(), align).ec != std::errc()) align = 0;
      item = item.substr(0, comma);
    }
    size_t index = 0;
    auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), index);
    // The whole item must be a number: "{}", "{0 }" and "{-1}" fail here as well as an index past
    // the last argument.
    if (ec != std::errc() || ptr != item.data() + item.size() || index >= args.size()) {
      Debug::LogWarning("Text format: no argument for \"{" + std::string(p.substr(i + 1, close - i - 1)) +
                        "}\" in \"" + std::string(p) + "\".");
      out.append(p.substr(i, close - i + 1));
      i = close + 1;
      continue;
    }
    std::string v = FormatValue(*(args.begin() + index), suffix);
    int width = align < 0 ? -align : align;
    // The width is a minimum counted in bytes, and longer values stay whole. "42" with alignment 6
    // gets four blanks in front, with -6 four behind.
    if (static_cast<int>(v.size()) < width) {
      std::string pad(width - v.size(), ' ');
      v = align > 0 ? pad + v : v + pad;
    }
    out += v;
    i = close + 1;
  }
  return out;
}

std::string ColorToHex(const Vector4& color, bool withAlpha) {
  // Clamping holds every channel to two hexadecimal digits, which the fixed buffer relies on. A
  // channel of 0.5 becomes 127.5, rounds to 128 and prints "80".
  auto channel = [](float c) {
    if (!(c >= 0.f)) c = 0.f;  // NaN as well
    if (c > 1.f) c = 1.f;
    return static_cast<unsigned>(std::lround(c * 255.f));
  };
  char buf[16];
  if (withAlpha)
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", channel(color.x), channel(color.y), channel(color.z),
                  channel(color.w));
  else
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", channel(color.x), channel(color.y), channel(color.z));
  return buf;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view CapText(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // The byte at cut is the first one dropped; if it continues a sequence, the cut moves back to
  // that sequence's lead byte. Capping "aé" (three bytes) at 2 leaves "a".
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string SafePeerText(std::string_view text, size_t maxBytes) {
  // Capping comes before escaping so that no "&lt;" is cut in half. The result can thus exceed
  // maxBytes, up to four times if every byte is "<".
  text = CapText(text, maxBytes);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

std::string SafePeerLine(std::string_view text, size_t maxBytes) {
  std::string escaped = SafePeerText(text, maxBytes);
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    // The comparisons below need an unsigned byte, as plain char may be signed and 0xE2 would then
    // be negative.
    unsigned char c = static_cast<unsigned char>(escaped[i]);
    // U+2028 and U+2029 (E2 80 A8/A9) and the C1 controls (C2 80..9F).
    if (c == 0xE2 && i + 2 < escaped.size() && static_cast<unsigned char>(escaped[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(escaped[i + 2]) == 0xA8 || static_cast<unsigned char>(escaped[i + 2]) == 0xA9)) {
      out += ' ';
      // Together with the loop's own step this passes the whole three-byte sequence, which leaves
      // a single blank.
      i += 2;
    } else if (c == 0xC2 && i + 1 < escaped.size() && static_cast<unsigned char>(escaped[i + 1]) <= 0x9F) {
      out += ' ';
      i += 1;
    } else if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string_view FirstChars(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) {
    // Taking one byte unconditionally guarantees progress even on a stray continuation byte; the
    // rest of the sequence follows. Two characters of "aéb" are three bytes.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace Kelt::Text

/*
 * Encodes, signs and strictly decodes a match report, and loads the secret that signs it. ToForm
 * sends the entries as text and signs that same encoding, so a receiver that rebuilds the report
 * must get identical text for the signatures to agree. Decoding refuses the whole list at the
 * first bad entry and never returns a part of it.
 */
#include "accounts/MatchResultsWire.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/web/crypto.h"

namespace Kelt::MatchResults {
namespace {

template <class T>
std::optional<T> MatchResultsNumber(std::string_view s) {
  // 19 digits are enough for the largest 64-bit signed value. The digit check below also refuses
  // signs and blanks, and from_chars refuses what does not fit T, such as 2147483648 for a 32-bit
  // int.
  if (s.empty() || s.size() > 19) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

bool IsValidName(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
          c == ':' || c == '-'))
      return false;
  return true;
}

std::string EncodeEntries(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) {
    if (!out.empty()) out += '/';
    out += std::to_string(e.accountId) + ',' + std::to_string(e.kills) + ',' + std::to_string(e.deaths) + ',' +
           std::to_string(e.score) + ',' + std::to_string(e.playTime) + ',' + std::to_string(e.coins);
  }
  return out;
}

std::optional<std::vector<Entry>> DecodeEntries(std::string_view text) {
  std::vector<Entry> out;
  std::set<std::int64_t> seen;
  std::size_t start = 0;
  // Less-or-equal lets a trailing '/' yield one more, empty item, which is refused for its missing
  // commas; empty text fails the same way.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    std::string_view item = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view f[6];
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
      // The sixth field takes the rest of the item, so in "7,3,1,250,600,10,5" it is "10,5" and
      // fails as a number.
      std::size_t comma = i < 5 ? item.find(',', at) : std::string_view::npos;
      if (i < 5 && comma == std::string_view::npos) return std::nullopt;
      f[i] = item.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
      at = comma + 1;
    }
    auto id = MatchResultsNumber<std::int64_t>(f[0]);
    auto k = MatchResultsNumber<int>(f[1]), d = MatchResultsNumber<int>(f[2]), s = MatchResultsNumber<int>(f[3]),
         t = MatchResultsNumber<int>(f[4]), c = MatchResultsNumber<int>(f[5]);
    // insert reports false for an id already seen, so an account listed twice refuses the report.
    if (!id || !k || !d || !s || !t || !c || *id <= 0 || !seen.insert(*id).second) return std::nullopt;
    out.push_back({*id, *k, *d, *s, *t, *c});
    if (out.size() > kMaxEntries) return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string Signature(std::string_view secret, const Report& report) {
  // The order and the newlines are part of the signed format, so both ends must build this text
  // alike. Names accepted by IsValidName hold no newline, so the parts cannot run into each other.
  const std::string text = report.server + '\n' + report.match + '\n' + std::to_string(report.stamp) + '\n' +
                           EncodeEntries(report.entries);
  return Crypto::ToHex(Crypto::HmacSha256(secret, text));
}

WebForm ToForm(const Report& report, std::string_view secret) {
  WebForm f;
  f.AddField("server", report.server);
  f.AddField("match", report.match);
  f.AddField("stamp", std::to_string(report.stamp));
  f.AddField("results", EncodeEntries(report.entries));
  f.AddField("sig", Signature(secret, report));
  return f;
}

std::optional<std::string> LoadSecret(const std::string& file, std::string& error) {
  std::string secret;
  // A named file takes precedence: when it cannot be read the call fails and does not fall back to
  // the environment.
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) {
      error = "cannot read the results secret file " + file;
      return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    secret = ss.str();
    const char* blanks = " \t\r\n";
    // For text of blanks alone the search gives npos and everything is erased; the next line then
    // computes npos + 1, which is 0, and erases nothing more.
    secret.erase(0, secret.find_first_not_of(blanks));
    secret.erase(secret.find_last_not_of(blanks) + 1);
  } else if (const char* env = std::getenv(kSecretEnv); env) {
    secret = env;
  }
  // An empty secret passes as "none given", so callers must tell it apart from nullopt, which
  // means an error.
  if (!secret.empty() && secret.size() < kMinSecretBytes) {
    error = "the results secret is shorter than " + std::to_string(kMinSecretBytes) + " bytes";
    return std::nullopt;
  }
  return secret;
}

}  // namespace Kelt::MatchResults

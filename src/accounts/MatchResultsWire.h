#pragma once
// The room server's report of a match's results to the account server
// (script "qn_MatchResults"), one codec for both ends. Servers sign the
// report with a secret only servers hold (never the game's "hash" secret,
// which ships in every client): HMAC-SHA256 over the server's name, the
// match's id, the time and the results, in that order. The match id makes
// a report idempotent: the account server adds a member's results of one
// match once, however often the report is sent again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/web.h"

namespace Kelt::MatchResults {

inline constexpr const char* kScript = "qn_MatchResults";
inline constexpr std::size_t kMaxEntries = 64;          // members in one report
inline constexpr std::int64_t kMaxClockSkewSeconds = 300;  // a report older (or newer) is refused
inline constexpr std::size_t kMinSecretBytes = 16;

// One member's results; every number >= 0.
struct Entry {
  std::int64_t accountId = 0;
  int kills = 0, deaths = 0;
  int score = 0;     // the round's total score (time and win bonuses included)
  int playTime = 0;  // seconds
  int coins = 0;
  bool operator==(const Entry&) const = default;
};

struct Report {
  std::string server;  // who reports: IsValidName
  std::string match;   // unique per report of that server: IsValidName
  std::int64_t stamp = 0;  // unix seconds when sent
  std::vector<Entry> entries;
};

// 1..64 of [A-Za-z0-9_.:-].
bool IsValidName(std::string_view s);
// "id,kills,deaths,score,playTime,coins" per entry, joined by '/'.
std::string EncodeEntries(const std::vector<Entry>& entries);
// Strict: decimal numbers without sign that fit, 1..kMaxEntries entries,
// no account twice. nullopt otherwise.
std::optional<std::vector<Entry>> DecodeEntries(std::string_view text);
// Lower-case hex HMAC-SHA256 of the report's fields under `secret`.
std::string Signature(std::string_view secret, const Report& report);
// The POST form: server, match, stamp, results, sig.
WebForm ToForm(const Report& report, std::string_view secret);

inline constexpr const char* kSecretEnv = "KELT_RESULTS_SECRET";
// The servers' secret from `file` (its text without surrounding blanks),
// else from KELT_RESULTS_SECRET; empty when neither is given. nullopt with
// the reason in `error` when the file cannot be read or the secret is
// shorter than kMinSecretBytes. The reason never holds the secret.
std::optional<std::string> LoadSecret(const std::string& file, std::string& error);

}  // namespace Kelt::MatchResults

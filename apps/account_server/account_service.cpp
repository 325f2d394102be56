/*
 * Answers the account scripts: a script name and its decoded form fields go in, a status and a
 * short text come out. Handle passes the request to Dispatch, which picks one method per script;
 * that method checks its fields, then as needed the field hash and the session, and acts on the
 * shared AccountStore. Replies join their fields with '|' and rows with line breaks, so stored
 * text is kept free of these. Refusals also carry status 200 and are told apart by their text,
 * apart from 503 for a busy store and 404 for an unknown script. Passwords are stored as salted
 * PBKDF2 strings, and session, remember, verification and reset tokens as SHA-256 hashes.
 */
#include "account_service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "accounts/MatchResultsWire.h"
#include "platform/web/crypto.h"

namespace Kelt::AccountServer {
namespace {

namespace C = Kelt::Crypto;

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Used for tokens and reset keys: the client gets the plain value, the store gets this hash, and a
// later request is matched by hashing what it sends.
std::string HashHex(const std::string& s) { return C::ToHex(C::Sha256(s)); }

// The "hash" field: MD5 over the ASCII form of the inputs and the secret.
std::string FieldHash(const std::string& input, const std::string& secret) {
  return C::ToHex(C::Md5(C::Utf8ToAscii(input + secret)));
}

// Empty parts keep their place, so {"a", "", "b"} with '|' gives "a||b" and readers can count
// fields by position.
std::string Join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Keeps empty pieces and returns at least one: "a--b" split at '-' gives "a", "", "b", and an
// empty string gives one empty piece. Callers that allow an empty list must test for it first.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// Sends the body as it is, without the check in Refuse. It therefore serves success replies and
// the numeric codes, while free-form refusals belong in Refuse.
Reply Text(std::string body) { return Reply{200, std::move(body)}; }

// Every refusal goes through here so that none reads as success.
Reply Refuse(std::string reason) {
  if (!IsSafeRefusal(reason)) reason = "denied";
  return Reply{200, std::move(reason)};
}

// The one place where a storage outcome becomes a refusal text.
Reply Refusal(Outcome o, const char* conflict = "denied: conflict") {
  // Transient is the one outcome with its own status, 503, which tells the caller that the same
  // request may work later. Callers test for Ok before coming here; if it does arrive, it still
  // reads as a refusal.
  switch (o) {
    case Outcome::Ok: return Refuse("denied");
    case Outcome::Conflict: return Refuse(conflict);
    case Outcome::NotFound: return Refuse("denied: no such record");
    case Outcome::Refused: return Refuse("denied: not allowed");
    case Outcome::Transient: return Reply{503, "busy, try again"};
  }
  return Refuse("denied");
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2B" becomes 2 * 16 + 11 = 43, a plus sign, while a bare '+' becomes a space. An incomplete or
// non-hex escape such as "%4" at the end is copied unchanged.
std::string UrlDecode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
      out += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Takes a plain number because it is asked about stored statuses as well as about one that a
// request wants to set.
bool IsStaff(int status) { return status == Admin || status == Moderator; }

std::string StrictIntText(std::int64_t v) { return std::to_string(v); }

// Purchases line "t,i-t,i-": the entries, or nullopt when malformed.
std::optional<std::vector<std::pair<int, int>>> ParsePurchases(const std::string& line) {
  // "1,4-2,7-" gives {1,4} and {2,7}. An empty line is a valid empty list, but "1,4" without its
  // closing dash is malformed, and so is "-", whose single part has no comma.
  std::vector<std::pair<int, int>> out;
  if (line.empty()) return out;
  if (line.back() != '-') return std::nullopt;
  for (const auto& part : Split(line.substr(0, line.size() - 1), '-')) {
    auto comma = part.find(',');
    if (comma == std::string::npos) return std::nullopt;
    auto t = ParseNonNegative(part.substr(0, comma));
    auto i = ParseNonNegative(part.substr(comma + 1));
    if (!t || !i) return std::nullopt;
    out.emplace_back(*t, *i);
  }
  return out;
}

}  // namespace

// ---- field rules

bool IsValidNickChars(const std::string& s) {
  // The allowed set holds neither '|' nor '/', so a nick can stand in a reply field and in the
  // '/'-separated friend list without splitting it.
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ' ';
  });
}

// A login name follows the nick rules with a minimum of 3 characters, so names run from 3 to 32.
bool IsValidName(const std::string& s) { return s.size() >= 3 && IsValidNickChars(s); }

bool IsValidEmail(const std::string& s) {
  // The registration pattern, checked by hand:
  // ^[-!#$%&'*+/0-9=?A-Z^_a-z{|}~](\.?[...])*@[a-zA-Z](-?[a-zA-Z0-9])*(\.[a-zA-Z](-?[a-zA-Z0-9])*)+$
  // except '|', which the pattern allows but would split stored records.
  if (s.empty() || s.size() > 254) return false;
  // Splits at the first '@'. A second one ends up in the domain, where the label checks refuse it.
  auto at = s.find('@');
  if (at == std::string::npos || at == 0) return false;
  const std::string local = s.substr(0, at), domain = s.substr(at + 1);
  static const std::string localChars = "-!#$%&'*+/=?^_{}~";
  auto isLocal = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || localChars.find(c) != std::string::npos;
  };
  // Dots may stand only singly between other characters: "a.b" passes, while ".a", "a." and "a..b"
  // fail. The dot is missing from localChars because it is handled here.
  for (std::size_t i = 0; i < local.size(); ++i) {
    if (local[i] == '.') {
      if (i == 0 || i + 1 == local.size() || local[i + 1] == '.') return false;
    } else if (!isLocal(local[i])) {
      return false;
    }
  }
  auto labels = Split(domain, '.');
  // A domain needs at least two labels. Each must start with a letter, and a hyphen may stand only
  // singly between letters or digits: "my-site.org" passes, "1a.org", "my-.org" and "my--site.org"
  // do not.
  if (labels.size() < 2) return false;
  for (const auto& l : labels) {
    if (l.empty() || !std::isalpha(static_cast<unsigned char>(l[0]))) return false;
    for (std::size_t i = 1; i < l.size(); ++i) {
      char c = l[i];
      if (c == '-') {
        if (i + 1 == l.size() || l[i + 1] == '-') return false;
      } else if (!std::isalnum(static_cast<unsigned char>(c))) {
        return false;
      }
    }
  }
  return true;
}

bool IsValidValueKey(const std::string& k) {
  if (k.empty() || k.size() > 64) return false;
  return std::all_of(k.begin(), k.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  });
}

// '|' separates reply fields and line breaks separate rows, so text holding either would shift
// what a client reads after it.
bool IsStorableText(const std::string& s) { return s.find_first_of("|\r\n") == std::string::npos; }

// Accepts the whole string or nothing. Ten characters are enough for 2147483647; "9999999999"
// passes the length test but overflows in from_chars, "12a" stops early, and "-1" parses but is
// refused. An empty string is refused too, which is why callers can turn a missing field into ""
// and let this reject it.
std::optional<int> ParseNonNegative(const std::string& s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// Looks for the words anywhere and in any letter case, so "Not Saved" fails because it contains
// "save". An empty text fails as well. Check new refusal texts against this list, or Refuse will
// replace them with "denied".
bool IsSafeRefusal(const std::string& s) {
  static const char* tokens[] = {"success", "save", "done", "update", "yes", "result",
                                 "reply",   "info", "009",  "empty",  "|",   "\n"};
  std::string l = Lower(s);
  for (const char* t : tokens)
    if (l.find(t) != std::string::npos) return false;
  return !s.empty();
}

// Splits before decoding, so an encoded '&' or '=' stays inside its value. Only the first '=' of a
// pair counts: "a=b=c" gives the value "b=c". A name without '=' gets an empty value, which Get
// tells apart from a missing field.
Form Form::Parse(const std::string& body) {
  Form f;
  if (body.empty()) return f;
  for (const auto& pair : Split(body, '&')) {
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    if (eq == std::string::npos)
      f.Add(UrlDecode(pair), "");
    else
      f.Add(UrlDecode(pair.substr(0, eq)), UrlDecode(pair.substr(eq + 1)));
  }
  return f;
}

// With a repeated name, the first one in fields_ wins.
std::optional<std::string> Form::Get(const std::string& name) const {
  for (const auto& [k, v] : fields_)
    if (k == name) return v;
  return std::nullopt;
}

// ---- save bounds

SaveBounds DeriveSaveBounds(int scorePerKill, int scorePerHeadShot, int scoreForWin, int scorePerSecond,
                            int coinScoreValue, float respawnSeconds, int matchSeconds, int adCoins) {
  // The sums are made in long long and clamped to 0..INT32_MAX, so large settings level off at the
  // maximum instead of wrapping.
  auto clampInt = [](long long v) { return static_cast<int>(std::clamp<long long>(v, 0, INT32_MAX)); };
  SaveBounds b;
  // Allows one kill per second of the match. Example: 300 seconds, 100 per kill, 50 per headshot,
  // 200 for a win, 1 per second, 1000 score per coin, 5 seconds to respawn and 30 ad coins give
  // 300 kills, 300 / 5 + 1 = 61 deaths, 300 * 150 + 200 + 300 = 45500 score and 45 + 30 = 75
  // coins.
  b.kills = clampInt(matchSeconds);
  b.deaths = clampInt(static_cast<long long>(matchSeconds / std::max(1.f, respawnSeconds)) + 1);
  b.score = clampInt(static_cast<long long>(b.kills) * (std::max(0, scorePerKill) + std::max(0, scorePerHeadShot)) +
                     std::max(0, scoreForWin) + static_cast<long long>(std::max(0, scorePerSecond)) * matchSeconds);
  // A coinScoreValue of zero or less means that score earns no coins, which also avoids a division
  // by zero.
  b.coins = clampInt((coinScoreValue > 0 ? b.score / coinScoreValue : 0) + static_cast<long long>(std::max(0, adCoins)));
  return b;
}

// ---- service

AccountService::AccountService(ServerConfig config, AccountStore& store)
    : config_(std::move(config)), store_(store) {
  // A limit of zero or less leaves limiter_ null, and Admit then lets every request through. The
  // limiter's clock captures this, so the service must not move while the limiter lives.
  if (config_.rateLimitPerMinute > 0)
    limiter_ = std::make_unique<RateLimiter>(store_, config_.rateLimitPerMinute, 60, [this] { return Now(); },
                                             config_.rateSaveSeconds);
}

AccountService::~AccountService() = default;

// A configured clock replaces the system one. Expiry times and the freshness check of match
// reports both use this value, in seconds, so they follow the same clock.
std::int64_t AccountService::Now() const {
  if (config_.clock) return config_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The iteration count and salt are written into the string, so a password stored under an earlier
// passwordIterations can still be checked after the setting changes. The new salt per call gives
// equal passwords different strings.
std::string AccountService::HashPassword(const std::string& password) const {
  std::string salt = C::RandomBytes(16);
  std::string dk = C::Pbkdf2(C::PbkdfHash::Sha256, password, salt, config_.passwordIterations, 32);
  return "pbkdf2-sha256$" + std::to_string(config_.passwordIterations) + "$" + C::Base64Encode(salt) + "$" +
         C::Base64Encode(dk);
}

// Derives again with the count, salt and length found in the stored string, not with the current
// settings. Anything that does not split into the four expected parts, or does not decode, counts
// as a wrong password.
bool AccountService::CheckPassword(const std::string& password, const std::string& stored) const {
  auto parts = Split(stored, '$');
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  auto iter = ParseNonNegative(parts[1]);
  auto salt = C::Base64Decode(parts[2]);
  auto want = C::Base64Decode(parts[3]);
  if (!iter || *iter < 1 || !salt || !want) return false;
  return C::ConstantTimeEquals(C::Pbkdf2(C::PbkdfHash::Sha256, password, *salt, *iter, want->size()), *want);
}

// The input differs by script: Register uses name plus password, ChangePassword the account ID,
// the first reset step the e-mail address, the others the name field as sent. A missing hash
// fails, and the sent hex is lowered first so its letter case does not matter.
bool AccountService::HashOk(const Form& f, const std::string& input) const {
  auto h = f.Get("hash");
  return h && C::ConstantTimeEquals(Lower(*h), FieldHash(input, config_.secret));
}

// The length limit comes before the hashing, so an oversized token costs no work. An empty result
// stands for a missing token as well as for an unknown one, and callers answer both alike.
std::optional<Session> AccountService::SessionOf(const Form& f) const {
  auto token = f.Get("session");
  if (!token || token->empty() || token->size() > 128) return std::nullopt;
  return store_.FindSession(HashHex(*token), Now());
}

// Handle does not ask this itself; whoever receives the request has to call it first.
bool AccountService::Admit(const std::string& clientIp) {
  return !limiter_ || limiter_->Admit("ip:" + clientIp);
}

void AccountService::SaveRateCounts() {
  if (limiter_) limiter_->Save();
}

// For a name that already exists, the password is not looked at and the account is just promoted.
// A new account gets a nick such as "root_staff" for "root", since a nick equal to the login name
// is refused elsewhere.
StoreResult AccountService::CreateStaff(const std::string& name, const std::string& password) {
  if (!IsValidName(name)) return StoreResult{Outcome::Refused, "invalid name"};
  if (!store_.FindByName(name)) {
    if (static_cast<int>(password.size()) < config_.minPasswordLength)
      return StoreResult{Outcome::Refused, "password too short"};
    NewAccount a;
    a.name = name;
    a.nick = name + "_staff";
    a.passwordHash = HashPassword(password);
    a.coins = config_.initialCoins;
    a.now = Now();
    auto r = store_.CreateAccount(a);
    if (!r.ok()) return r;
  }
  return store_.GrantAdmin(name);
}

// Turns an unavailable store into the 503 reply for all scripts at once, with the detail written
// to stderr and not sent to the client. Other exceptions pass through to the caller.
Reply AccountService::Handle(const std::string& script, const Form& form, const std::string& ip) {
  try {
    return Dispatch(script, form, ip);
  } catch (const StoreUnavailable& e) {
    std::fprintf(stderr, "storage unavailable: %s\n", e.what());
    return Refusal(Outcome::Transient);
  }
}

Reply AccountService::Dispatch(const std::string& script, const Form& form, const std::string& ip) {
  if (script == "qn_Init") return Init(ip);
  if (script == "qn_Login") return Login(form, ip);
  if (script == "qn_Register") return Register(form, ip);
  if (script == "qn_ResetPassword") return ResetPassword(form);
  if (script == "qn_ChangePassword") return ChangePassword(form);
  if (script == "qn_DataBase") return DataBase(form);
  if (script == "qn_BanList") return BanList(form, ip);
  if (script == "qn_Ban") return Ban(form);
  if (script == "qn_RequestUser") return RequestUser(form);
  if (script == "qn_Ranking") return Ranking(form);
  if (script == "qn_Support") return Support(form);
  if (script == "qn_Shop") return Shop(form);
  if (script == "qn_Verify") return VerifyEmail(form);
  if (script == MatchResults::kScript) return MatchResultsReport(form);
  return Reply{404, "no such script"};
}

Reply AccountService::Init(const std::string& ip) { return Text(ip + "|" + config_.gameVersion); }

// The plain token exists only in this return value; the store receives its hash and expiry. An
// empty result means that nothing could be stored.
std::optional<std::string> AccountService::NewRememberToken(std::int64_t accountId) {
  const std::string token = C::ToHex(C::RandomBytes(32));
  const std::int64_t now = Now();
  if (!store_.CreateRememberToken(accountId, HashHex(token), now, now + config_.rememberSeconds).ok())
    return std::nullopt;
  return token;
}

// Answers with codes: "1" for an unknown or missing name, "2" for a wrong password or remembered
// token, "7" for an account not yet activated. A ban is not refused here; the status field of the
// reply carries it.
Reply AccountService::Login(const Form& f, const std::string& ip) {
  auto name = f.Get("name");
  auto password = f.Get("password");
  // A remembered sign-in sends its token in place of the password.
  auto remembered = f.Get("token");
  const bool byToken = remembered && !remembered->empty();
  if (!name || name->empty()) return Text("1");
  // A non-empty token is enough without a password, and when both are sent the token decides and
  // the password is not checked.
  if (!password && !byToken) return Text("2");
  auto a = store_.FindByName(*name);
  if (!a) return Text("1");
  const std::int64_t now = Now();
  if (byToken) {
    if (remembered->size() > 128) return Text("2");
    // Single use: the reply carries the next one.
    auto t = store_.TakeRememberToken(a->id, HashHex(*remembered), now);
    // A busy store is kept apart from code "2", so that a client does not take a temporary failure
    // for a rejected token.
    if (t.outcome == Outcome::Transient) return Refusal(t.outcome);
    if (!t.ok()) return Text("2");
  } else if (!CheckPassword(*password, a->passwordHash)) {
    return Text("2");
  }
  if (!a->active) return Text("7");

  const std::string token = C::ToHex(C::RandomBytes(32));
  auto r = store_.CreateSession(a->id, HashHex(token), now, now + config_.sessionSeconds, ip);
  if (!r.ok()) return Refusal(r.outcome);
  std::string rememberToken;
  // Using a remembered token spends it, so a replacement is issued even if the request did not ask
  // to be remembered.
  if (byToken || f.Get("remember").value_or("") == "1") {
    auto t = NewRememberToken(a->id);
    if (!t) return Refusal(Outcome::Transient);
    rememberToken = *t;
  }
  // Field 12 carries the session token, field 13 the next remembered
  // sign-in (empty unless one was used or asked for).
  std::vector<std::string> fields = {"success",
                                     a->name,
                                     a->nick,
                                     StrictIntText(a->kills),
                                     StrictIntText(a->deaths),
                                     StrictIntText(a->score),
                                     StrictIntText(a->playTime),
                                     StrictIntText(a->status),
                                     StrictIntText(a->id),
                                     a->friends,
                                     StrictIntText(a->coins),
                                     a->ip,
                                     token,
                                     rememberToken,
                                     a->purchases,
                                     a->meta};
  // Readers find fields by position, counted from 0: "success" is 0, the ID 8, the coins 10, the
  // purchases 14 and the meta value 15. A new field has to go at the end, or the later ones shift.
  return Text(Join(fields, '|'));
}

std::optional<std::string> AccountService::RiseProblem(const Account& a, const char* what, long long from,
                                                       long long to, int bound) const {
  // Totals may stay level or rise by at most the bound. With a bound of 300, kills going from 100
  // to 400 pass, 401 is past the bound, and 99 is a fall.
  const char* why = to < from ? "a fall" : to - from > bound ? "a rise past the bound" : nullptr;
  if (!why) return std::nullopt;
  std::fprintf(stderr, "save refused: account %lld %s %lld -> %lld is %s (%d)\n", static_cast<long long>(a.id), what,
               from, to, why, bound);
  return std::string("denied: ") + what + " out of bounds";
}

// Filter words match anywhere in the nick and in any letter case: "Admin" blocks "xadminx". Empty
// filter entries are skipped because an empty string is found in every nick.
std::optional<std::string> AccountService::NickProblem(const std::string& nick, const std::string& name) const {
  if (!IsValidNickChars(nick)) return "invalid nick";
  std::string l = Lower(nick);
  for (const auto& w : config_.nameFilters)
    if (!w.empty() && l.find(Lower(w)) != std::string::npos) return "nick not allowed";
  if (nick == name) return "nick same as name";
  return std::nullopt;
}

// Besides refusal texts this answers with codes: "3" for a name or nick already taken, "4" for a
// missing or bad address when one is needed, "5" for an address in use, "6" when the store was
// busy and a mail was due.
Reply AccountService::Register(const Form& f, const std::string& ip) {
  auto name = f.Get("name"), nick = f.Get("nick"), password = f.Get("password");
  if (!name || !nick || !password) return Refuse("missing field");
  if (!HashOk(f, *name + *password)) return Refuse("bad hash");
  if (!IsValidName(*name)) return Refuse("invalid name");
  if (auto p = NickProblem(*nick, *name)) return Refuse(*p);
  if (static_cast<int>(password->size()) < config_.minPasswordLength || password->size() > 256)
    return Refuse("password too short");

  // "emailVerification" 1 means the client asks for no verification; the
  // server's own setting can still demand it.
  const bool verify = config_.requireEmailVerification || f.Get("emailVerification").value_or("0") != "1";
  std::string email = f.Get("email").value_or("");
  // The text "none" is treated as no address, and is cleared before the validity checks.
  if (email == "none") email.clear();
  if (verify && !IsValidEmail(email)) return Text("4");
  // Reached without verification only, where the address is optional: a bad one is dropped and the
  // registration goes on.
  if (!email.empty() && !IsValidEmail(email)) email.clear();

  NewAccount a;
  a.name = *name;
  a.nick = *nick;
  a.email = email;
  a.passwordHash = HashPassword(*password);
  a.coins = config_.initialCoins;
  a.ip = ip;
  a.now = Now();
  // An account that needs verification starts inactive, and Login answers it with "7" until the
  // link has been used.
  a.active = !verify;
  if (verify) {
    std::string token = C::ToHex(C::RandomBytes(24));
    a.verifyTokenHash = HashHex(token);
    // The mail is part of the new account record, so CreateAccount receives both in one call. It
    // holds the plain token, while the account keeps the hash.
    a.mail = Mail{email, "Verify your account",
                  "Open this link to activate your account " + *name + ": " + config_.publicUrl +
                      "qn_Verify.php?token=" + token};
  }
  auto r = store_.CreateAccount(a);
  if (r.outcome == Outcome::Conflict) {
    if (r.detail == "email") return Text("5");
    return Text("3");
  }
  if (r.outcome == Outcome::Transient && verify) return Text("6");
  if (!r.ok()) return Refusal(r.outcome);
  if (verify) std::fprintf(stderr, "mail queued: verification for account %lld\n", static_cast<long long>(r.id));
  return Text("success");
}

// Needs no session or field hash: holding the mailed token is the proof, matched by the hash that
// Register stored.
Reply AccountService::VerifyEmail(const Form& f) {
  auto token = f.Get("token");
  if (!token || token->empty()) return Refuse("missing token");
  auto r = store_.Verify(HashHex(*token));
  if (!r.ok()) return Refusal(r.outcome);
  return Text("success");
}

// Two steps: "1" checks the address and mails a key, "2" trades that key for a new password.
// Neither needs a session, since the user cannot sign in at this point.
Reply AccountService::ResetPassword(const Form& f) {
  auto step = f.Get("step");
  auto name = f.Get("name");
  if (!step || !name) return Refuse("missing field");
  if (*step == "1") {
    auto email = f.Get("email");
    if (!email) return Refuse("missing field");
    if (!HashOk(f, *email)) return Refuse("bad hash");
    auto a = store_.FindByName(*name);
    // An unknown name, an account without an address and a wrong address share one answer, so the
    // reply does not tell which it was. Addresses are compared without regard to letter case.
    if (!a || a->email.empty() || Lower(a->email) != Lower(*email)) return Text("9");
    // The key is the server's own; whatever "key" the client sent is ignored.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
    std::string key = "LS-";
    // The alphabet holds 26 + 10 + 26 = 62 characters; the bound must change with it. A key looks
    // like "LS-" plus eight of these.
    for (int i = 0; i < 8; ++i) key += alphabet[C::RandomBelow(62)];
    Mail mail{a->email, "Password reset", "Your password reset key for " + a->name + " is " + key};
    // Hash, expiry time and mail go to the store in one call, and the plain key leaves the server
    // in the mail alone.
    auto r = store_.StoreResetKey(a->id, HashHex(key), Now() + config_.resetKeySeconds, mail);
    if (r.outcome == Outcome::Transient) return Text("6");
    if (!r.ok()) return Refusal(r.outcome);
    std::fprintf(stderr, "mail queued: password reset for account %lld\n", static_cast<long long>(a->id));
    return Text("success");
  }
  if (*step == "2") {
    auto password = f.Get("password"), key = f.Get("key");
    if (!password || !key) return Refuse("missing field");
    if (!HashOk(f, *name)) return Refuse("bad hash");
    auto a = store_.FindByName(*name);
    if (!a) return Text("1");
    if (static_cast<int>(password->size()) < config_.minPasswordLength || password->size() > 256)
      return Refuse("password too short");
    // Key and new password hash are handed over together, so checking the key and setting the
    // password is one store operation. A refused key gets the same code "9" as a wrong address in
    // step 1.
    auto r = store_.ConsumeResetKey(a->id, HashHex(*key), Now(), HashPassword(*password));
    if (r.outcome == Outcome::Refused) return Text("9");
    if (!r.ok()) return Refusal(r.outcome);
    return Text("success");
  }
  return Refuse("bad step");
}

// Needs both a session of the same account and the current password. Code "8" covers an unknown ID
// and a missing or foreign session, "2" a wrong current password.
Reply AccountService::ChangePassword(const Form& f) {
  auto id = f.Get("id"), password = f.Get("password"), newPassword = f.Get("newpassword");
  if (!id || !password || !newPassword) return Refuse("missing field");
  if (!HashOk(f, *id)) return Refuse("bad hash");
  auto idv = ParseNonNegative(*id);
  auto a = idv ? store_.FindById(*idv) : std::nullopt;
  if (!a) return Text("8");
  // A sign-in screen request: a missing or foreign session reads as code 8
  // ("have you sign out?").
  auto s = SessionOf(f);
  if (!s || s->accountId != a->id) return Text("8");
  if (!CheckPassword(*password, a->passwordHash)) return Text("2");
  if (static_cast<int>(newPassword->size()) < config_.minPasswordLength || newPassword->size() > 256)
    return Refuse("password too short");
  // Passes the old hash that was checked above, so a change made in between shows up as Conflict
  // and is answered like a wrong password. The session field can be dereferenced here because
  // SessionOf found a session through it.
  auto r = store_.SetPassword(a->id, a->passwordHash, HashPassword(*newPassword), HashHex(*f.Get("session")));
  if (r.outcome == Outcome::Conflict) return Text("2");
  if (!r.ok()) return Refusal(r.outcome);
  // Every remembered sign-in ended with the old password; the device that
  // changed it may ask for a new one.
  if (f.Get("remember").value_or("") == "1")
    if (auto t = NewRememberToken(a->id)) return Text("success|" + *t);
  // Also reached when the new remember token could not be stored: the password has changed by
  // then, so the reply still has to say so.
  return Text("success");
}

// Checks run in a fixed order before typ is acted on: field hash, account, session of that same
// account, ban. The success text depends on typ: "success" for statistics, "successpt" for play
// time, "successcn" for a nick, and "save" for friends, coins and stored values.
Reply AccountService::DataBase(const Form& f) {
  auto typ = f.Get("typ");
  auto nameField = f.Get("name");
  if (!typ || !nameField) return Refuse("missing field");

  // typ 6 and 8 name the account by its numeric ID, the others by login name.
  const bool byId = *typ == "6" || *typ == "8";
  // Hashes the field exactly as sent, so for typ 6 and 8 the input is the text of the ID and not
  // the login name.
  if (!HashOk(f, *nameField)) return Refuse("bad hash");
  std::optional<Account> a;
  if (byId) {
    auto id = ParseNonNegative(*nameField);
    if (id) a = store_.FindById(*id);
  } else {
    a = store_.FindByName(*nameField);
  }
  if (!a) return Refuse("denied: unknown user");
  auto s = SessionOf(f);
  if (!s || s->accountId != a->id) return Refuse("denied: not signed in");
  if (s->status == Banned) return Refuse("denied: banned");

  // With clientResults off, statistics, play time and coins can no longer be set by the player's
  // client. Nick, friends and stored values stay open to it.
  if (!config_.clientResults && (*typ == "1" || *typ == "3" || *typ == "6"))
    return Refuse("denied: room servers report matches");
  if (*typ == "1") {
    auto k = ParseNonNegative(f.Get("kills").value_or(""));
    auto d = ParseNonNegative(f.Get("deaths").value_or(""));
    auto sc = ParseNonNegative(f.Get("score").value_or(""));
    if (!k || !d || !sc) return Refuse("denied: bad numbers");
    const SaveBounds& b = config_.saveBounds;
    // The request carries new totals, not gains: with 100 kills stored, a match with 12 kills
    // sends 112, and the difference is held against the bound.
    if (auto p = RiseProblem(*a, "kills", a->kills, *k, b.kills)) return Refuse(*p);
    if (auto p = RiseProblem(*a, "deaths", a->deaths, *d, b.deaths)) return Refuse(*p);
    if (auto p = RiseProblem(*a, "score", a->score, *sc, b.score)) return Refuse(*p);
    auto r = store_.SetStats(a->id, *k, *d, *sc);
    return r.ok() ? Text("success") : Refusal(r.outcome);
  }
  if (*typ == "3") {
    auto secs = ParseNonNegative(f.Get("playTime").value_or(""));
    // Unlike the statistics, this is an amount to add, so it is limited directly instead of being
    // compared with the stored total.
    if (!secs || *secs > config_.maxPlayTimePerSave) return Refuse("denied: bad play time");
    auto r = store_.AddPlayTime(a->id, *secs);
    return r.ok() ? Text("successpt") : Refusal(r.outcome);
  }
  if (*typ == "4") {
    auto nick = f.Get("nick");
    if (!nick) return Refuse("missing field");
    if (auto p = NickProblem(*nick, a->name)) return Refuse(*p);
    auto r = store_.SetNick(a->id, *nick);
    return r.ok() ? Text("successcn") : Refusal(r.outcome, "denied: nick taken");
  }
  if (*typ == "5") {
    const std::string line = f.Get("flist").value_or("");
    if (!line.empty()) {
      // A line looks like "bob/eve", with at most 25 names. An empty line clears the list, and a
      // trailing '/' is refused because it leaves an empty name.
      auto names = Split(line, '/');
      if (names.size() > 25) return Refuse("denied: too many friends");
      for (const auto& n : names)
        if (!IsValidNickChars(n)) return Refuse("denied: bad friend name");
    }
    auto r = store_.SetFriends(a->id, line);
    return r.ok() ? Text("save") : Refusal(r.outcome);
  }
  if (*typ == "6") {
    auto coins = ParseNonNegative(f.Get("coins").value_or(""));
    if (!coins) return Refuse("denied: bad coins");
    // A total below the stored one is refused, so coins cannot be spent this way; purchases go
    // through Shop.
    if (auto p = RiseProblem(*a, "coins", a->coins, *coins, config_.saveBounds.coins)) return Refuse(*p);
    auto r = store_.SetCoins(a->id, *coins);
    return r.ok() ? Text("save") : Refusal(r.outcome);
  }
  if (*typ == "8") {
    auto key = f.Get("key");
    auto data = f.Get("data");
    if (!key || !data) return Refuse("missing field");
    if (!IsValidValueKey(*key)) return Refuse("denied: bad key");
    if (data->size() > config_.maxValueBytes || !IsStorableText(*data)) return Refuse("denied: bad data");
    // "meta" has a rule of its own because Login sends it back as its last field. It may be empty,
    // but otherwise must parse as JSON.
    if (*key == "meta" && !data->empty() && !nlohmann::json::accept(*data)) return Refuse("denied: meta not json");
    auto r = store_.SetValue(a->id, *key, *data);
    return r.ok() ? Text("save") : Refusal(r.outcome);
  }
  return Refuse("denied: bad typ");
}

// A room server's report: signed with the servers' secret, fresh, within
// one match's bounds per member; each member's results are added once per
// match, so a report sent again (a lost answer, a retry) changes nothing.
Reply AccountService::MatchResultsReport(const Form& f) {
  // An empty secret switches reports off before any signature is computed.
  if (config_.resultsSecret.empty()) return Refuse("denied: reports not enabled");
  auto server = f.Get("server"), match = f.Get("match"), stamp = f.Get("stamp"), results = f.Get("results"),
       sig = f.Get("sig");
  if (!server || !match || !stamp || !results || !sig) return Refuse("missing field");
  MatchResults::Report report;
  report.server = *server;
  report.match = *match;
  auto when = ParseNonNegative(*stamp);
  if (!MatchResults::IsValidName(report.server) || !MatchResults::IsValidName(report.match) || !when)
    return Refuse("denied: bad report");
  report.stamp = *when;
  auto entries = MatchResults::DecodeEntries(*results);
  if (!entries) return Refuse("denied: bad report");
  report.entries = std::move(*entries);
  // The signature is computed over the decoded report, so the fields that are checked and stored
  // below are the ones that were signed.
  if (!C::ConstantTimeEquals(Lower(*sig), MatchResults::Signature(config_.resultsSecret, report)))
    return Refuse("denied: bad signature");
  const std::int64_t now = Now();
  // The stamp may differ from the server's clock by the allowed skew in either direction. It has
  // been covered by the signature check above, so an old report cannot simply be given a new
  // stamp.
  if (report.stamp + MatchResults::kMaxClockSkewSeconds < now || report.stamp > now + MatchResults::kMaxClockSkewSeconds)
    return Refuse("denied: stale report");
  const SaveBounds& b = config_.saveBounds;
  // All entries are checked before the first is stored, so one entry past the bounds refuses the
  // whole report and leaves nothing half added.
  for (const auto& e : report.entries)
    if (e.kills > b.kills || e.deaths > b.deaths || e.score > b.score || e.coins > b.coins ||
        e.playTime > config_.maxPlayTimePerSave) {
      std::fprintf(stderr, "match results from %s: account %lld beyond one match's bounds, report refused\n",
                   report.server.c_str(), static_cast<long long>(e.accountId));
      return Refuse("denied: beyond bounds");
    }
  // The server name is part of the key, so two servers may use the same match name without their
  // results being taken for repeats.
  const std::string key = report.server + "/" + report.match;
  int added = 0, repeated = 0, unknown = 0;
  for (const auto& e : report.entries) {
    auto r = store_.AddMatchResult(key, {e.accountId, e.kills, e.deaths, e.score, e.playTime, e.coins}, now);
    // Repeated and unknown accounts are counted, not treated as failures, so one of them does not
    // hold up the rest. Three new entries and one repeat give "success|3|1|0".
    if (r.ok()) ++added;
    else if (r.outcome == Outcome::Conflict) ++repeated;
    else if (r.outcome == Outcome::NotFound) ++unknown;
    else return Refusal(r.outcome);  // the server sends it again; what went in stays in once
  }
  return Text("success|" + std::to_string(added) + "|" + std::to_string(repeated) + "|" + std::to_string(unknown));
}

// Needs neither session nor field hash. Type "0" returns the list, with "result" as its first line
// or "empty" when there are no bans; type "1" answers "yes" or "no" for one name.
Reply AccountService::BanList(const Form& f, const std::string& ip) {
  auto typ = f.Get("typ");
  if (!typ) return Refuse("missing field");
  if (*typ == "0") {
    auto list = store_.BanList();
    if (list.empty()) return Text("empty");
    std::string out = "result";
    for (const auto& e : list) {
      // Another user's address is shown only to a client at that address.
      out += "\n" + e.user + "|" + e.reason + "|" + (e.ip == ip ? e.ip : std::string()) + "|" + e.bannedBy;
    }
    return Text(out);
  }
  if (*typ == "1") {
    auto name = f.Get("name");
    if (!name) return Refuse("missing field");
    return Text(store_.IsBanned(*name) ? "yes" : "no");
  }
  return Refuse("bad typ");
}

// Type "1" bans, "2" lifts a ban and "3" sets a status. Actor and target are both read from the
// store, so the rank rules below work on stored statuses, and staff cannot act on their own
// account.
Reply AccountService::Ban(const Form& f) {
  auto type = f.Get("type"), name = f.Get("name");
  if (!type || !name) return Refuse("missing field");
  if (!HashOk(f, *name)) return Refuse("bad hash");
  auto s = SessionOf(f);
  if (!s || !IsStaff(s->status)) return Refuse("denied: staff only");
  auto actor = store_.FindById(s->accountId);
  auto target = store_.FindByName(*name);
  if (!actor) return Refuse("denied: staff only");
  if (!target) return Refuse("denied: unknown user");
  if (target->id == actor->id) return Refuse("denied: own account");
  const bool actorAdmin = actor->status == Admin;
  // Only an admin touches a staff member's status.
  if (IsStaff(target->status) && !actorAdmin) return Refuse("denied: admin only");
  const std::int64_t now = Now();

  if (*type == "1") {
    auto reason = f.Get("reason").value_or("");
    if (reason.empty() || reason.size() > 256 || !IsStorableText(reason)) return Refuse("denied: bad reason");
    // The ban-list reader skips every line holding "result", so such a
    // reason would hide the ban from the sign-in check.
    if (reason.find("result") != std::string::npos) return Refuse("denied: reword the reason");
    // The actor's nick is stored with the ban and is what the ban list can show as its author.
    auto r = store_.Ban(actor->id, target->id, reason, actor->nick, now);
    return r.ok() ? Text("success") : Refusal(r.outcome);
  }
  if (*type == "2") {
    if (target->status != Banned) return Refuse("denied: not banned");
    auto r = store_.Unban(actor->id, target->id, now);
    return r.ok() ? Text("success") : Refusal(r.outcome);
  }
  if (*type == "3") {
    auto status = ParseNonNegative(f.Get("status").value_or(""));
    if (!status || *status > 3) return Refuse("denied: bad status");
    // Together with the check on the target above, this keeps moderators to moving non-staff
    // accounts between non-staff statuses; granting or removing a staff rank takes an admin.
    if (IsStaff(*status) && !actorAdmin) return Refuse("denied: admin only");
    auto r = store_.SetStatus(actor->id, target->id, *status, now);
    return r.ok() ? Text("update") : Refusal(r.outcome);
  }
  return Refuse("denied: bad type");
}

// Access differs by type: "3" gives totals to anyone, "4" describes the owner of the session sent,
// and "2" shows another account to staff.
Reply AccountService::RequestUser(const Form& f) {
  auto type = f.Get("type");
  if (!type) return Refuse("missing field");
  if (*type == "3") {
    auto t = store_.CountTotals(Now() - config_.recentSeconds);
    // Capped at 2147483647 so that the summed play time still fits a 32-bit integer.
    std::int64_t play = std::min<std::int64_t>(t.playTime, INT32_MAX);
    return Text("info|" + std::to_string(t.accounts) + "|" + std::to_string(t.recent) + "|" +
                std::to_string(t.banned) + "|" + std::to_string(play));
  }
  if (*type == "4") {
    // Whose a session is: for the room and chat services' authenticators.
    auto s = SessionOf(f);
    // The account is read from the store so that name, nick and status are the current ones.
    auto a = s ? store_.FindById(s->accountId) : std::nullopt;
    if (!a) return Refuse("denied: not signed in");
    return Text(Join({"success", StrictIntText(a->id), a->name, a->nick, StrictIntText(a->status)}, '|'));
  }
  if (*type == "2") {
    auto s = SessionOf(f);
    if (!s || !IsStaff(s->status)) return Refuse("denied: staff only");
    auto name = f.Get("name");
    if (!name) return Refuse("missing field");
    auto a = store_.FindByName(*name);
    if (!a) return Refuse("denied: unknown user");
    // The field order is not that of the Login reply: the address follows the score, and the nick
    // comes last.
    return Text(Join({"success", a->name, StrictIntText(a->kills), StrictIntText(a->deaths), StrictIntText(a->score),
                      a->ip, StrictIntText(a->status), StrictIntText(a->playTime), a->nick},
                     '|'));
  }
  return Refuse("denied: bad type");
}

Reply AccountService::Ranking(const Form& f) {
  // Any integer is clamped to 1..100; only a non-number is refused.
  const std::string topText = f.Get("top").value_or("");
  long long top = 0;
  // A number too large for long long still moves end past all its digits and leaves top unchanged,
  // so the sign picks the limit: twenty nines give 100, the same with a minus sign give 1. "0" is
  // clamped to 1, while "abc" and "5x" are refused.
  auto [end, ec] = std::from_chars(topText.data(), topText.data() + topText.size(), top);
  if (topText.empty() || ec == std::errc::invalid_argument || end != topText.data() + topText.size())
    return Refuse("denied: bad top");
  const int limit = ec == std::errc::result_out_of_range ? (topText[0] == '-' ? 1 : 100)
                                                         : static_cast<int>(std::clamp(top, 1LL, 100LL));
  auto rows = store_.Ranking(limit);
  // An empty ranking has its own marker, because an empty body would give the client nothing to
  // recognise.
  if (rows.empty()) return Text("009");
  std::vector<std::string> lines;
  for (const auto& a : rows)
    lines.push_back(Join({a.name, a.nick, StrictIntText(a.kills), StrictIntText(a.deaths), StrictIntText(a.score),
                          StrictIntText(a.status)},
                         '|'));
  return Text(Join(lines, '\n'));
}

// Types "3" and "4" are the staff side, listing and answering tickets; "1", "2" and "5" open, read
// and close the player's own. The field hash covers the name field for both sides.
Reply AccountService::Support(const Form& f) {
  auto type = f.Get("type"), name = f.Get("name");
  if (!type || !name) return Refuse("missing field");
  if (!HashOk(f, *name)) return Refuse("bad hash");
  auto s = SessionOf(f);
  if (!s) return Refuse("denied: not signed in");
  const std::int64_t now = Now();

  if (*type == "3" || *type == "4") {
    if (!IsStaff(s->status)) return Refuse("denied: staff only");
    if (*type == "3") {
      std::vector<std::string> lines;
      for (const auto& t : store_.UnansweredTickets())
        lines.push_back(t.title + "|" + t.message + "|" + t.reply + "|" + std::to_string(t.id) + "|" + t.author);
      // With no unanswered tickets this is an empty body, not a refusal.
      return Text(Join(lines, '\n'));
    }
    auto id = ParseNonNegative(f.Get("id").value_or(""));
    auto reply = f.Get("reply").value_or("");
    if (!id) return Refuse("denied: bad id");
    if (reply.empty() || reply.size() > 2000 || !IsStorableText(reply)) return Refuse("denied: bad answer");
    auto r = store_.AnswerTicket(s->accountId, *id, reply, now);
    return r.ok() ? Text("success") : Refusal(r.outcome);
  }

  // Tickets belong to the signed-in account; the nick only has to match it.
  auto a = store_.FindById(s->accountId);
  // The session decides whose tickets these are. The name field holds the nick here, not the login
  // name, and the comparison is exact, including letter case.
  if (!a || a->nick != *name) return Refuse("denied: not your account");
  if (*type == "1") {
    auto title = f.Get("title").value_or(""), content = f.Get("content").value_or("");
    if (title.empty() || title.size() > 128 || !IsStorableText(title)) return Refuse("denied: bad title");
    if (content.empty() || content.size() > 2000 || !IsStorableText(content)) return Refuse("denied: bad message");
    auto r = store_.CreateTicket(a->id, title, content, now);
    return r.ok() ? Text("success") : Refusal(r.outcome, "denied: a ticket is already open");
  }
  if (*type == "2") {
    auto t = store_.OpenTicketOf(a->id);
    if (!t) return Refuse("no open ticket");
    return Text("reply|" + t->message + "|" + t->reply + "|" + std::to_string(t->id));
  }
  if (*type == "5") {
    auto id = ParseNonNegative(f.Get("id").value_or(""));
    if (!id) return Refuse("denied: bad id");
    auto r = store_.CloseTicket(a->id, *id);
    return r.ok() ? Text("success") : Refusal(r.outcome);
  }
  return Refuse("denied: bad type");
}

// The client sends its whole new purchases line and the price it expects. Both are compared with
// the server's own data, and the amount charged comes from shopPrices.
Reply AccountService::Shop(const Form& f) {
  auto id = f.Get("id"), name = f.Get("name"), coins = f.Get("coins"), line = f.Get("line");
  if (!id || !name || !coins || !line) return Refuse("missing field");
  if (!HashOk(f, *name)) return Refuse("bad hash");
  auto idv = ParseNonNegative(*id);
  auto a = idv ? store_.FindById(*idv) : std::nullopt;
  if (!a || a->name != *name) return Refuse("denied: unknown user");
  auto s = SessionOf(f);
  if (!s || s->accountId != a->id) return Refuse("denied: not signed in");
  if (s->status == Banned) return Refuse("denied: banned");

  // The new line must be the stored one plus exactly one known, unowned item.
  if (line->size() <= a->purchases.size() || line->compare(0, a->purchases.size(), a->purchases) != 0)
    return Refuse("denied: purchases out of date");
  // With "1,4-" stored and "1,4-2,7-" sent, the rest is "2,7-", which parses to the single item
  // {2,7}. Two items at once, or a rest without its closing dash, are refused.
  auto added = ParsePurchases(line->substr(a->purchases.size()));
  auto owned = ParsePurchases(a->purchases);
  if (!added || added->size() != 1 || !owned) return Refuse("denied: bad line");
  const auto item = added->front();
  auto price = config_.shopPrices.find(item);
  if (price == config_.shopPrices.end()) return Refuse("denied: unknown item");
  if (std::find(owned->begin(), owned->end(), item) != owned->end()) return Refuse("denied: already owned");
  auto sent = ParseNonNegative(*coins);
  // The price sent has to match exactly, so a client with an outdated price list is refused
  // instead of being charged an amount it did not show.
  if (!sent || *sent != price->second) return Refuse("denied: wrong price");
  // The old line goes along with the new one so that the store can notice purchases that changed
  // since they were read above; that case and a lack of coins share one refusal.
  auto r = store_.Purchase(a->id, a->purchases, *line, price->second);
  if (r.outcome == Outcome::Refused) return Refuse("denied: not enough coins, or purchases changed");
  return r.ok() ? Text("done") : Refusal(r.outcome);
}

}  // namespace Kelt::AccountServer

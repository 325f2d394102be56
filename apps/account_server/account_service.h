#pragma once
// The account server's protocol: one handler per script, reading the
// client's URL-encoded form and answering in the reply forms the game reads.
// No HTTP here, so the rules can be driven directly.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account_store.h"
#include "rate_limiter.h"

namespace Kelt::AccountServer {

// The secret the settings ship with; a production server refuses it.
inline constexpr const char* kPlaceholderSecret = "kelt-dev-secret-change-me";

// The largest rise one save may bring to an account's totals: one match's
// worth of the game's rewards (DeriveSaveBounds). Totals never fall through
// these saves; coins are spent through the shop.
struct SaveBounds {
  int kills = 0, deaths = 0, score = 0, coins = 0;
};

// One match of `matchSeconds` at most, a kill a second at most, each with
// the head-shot bonus, the win bonus and the time bonus; a death costs the
// respawn time; coins are the score's worth plus one rewarded advertisement.
SaveBounds DeriveSaveBounds(int scorePerKill, int scorePerHeadShot, int scoreForWin, int scorePerSecond,
                            int coinScoreValue, float respawnSeconds, int matchSeconds, int adCoins);

struct ServerConfig {
  std::string secret = kPlaceholderSecret;
  std::string gameVersion = "1.0";
  int initialCoins = 1000;  // the game configuration's initial coins
  int minPasswordLength = 5;
  int passwordIterations = 310000;  // PBKDF2-HMAC-SHA256
  int rateLimitPerMinute = 600;     // per client address; 0 turns it off
  double rateSaveSeconds = 5.0;     // how often the counts are saved; 0: only at exit
  std::int64_t sessionSeconds = 30 * 24 * 3600;
  std::int64_t rememberSeconds = 30 * 24 * 3600;  // a remembered sign-in's life
  std::int64_t resetKeySeconds = 30 * 60;
  std::int64_t recentSeconds = 7 * 24 * 3600;  // "recent" players signed in this long ago
  int maxPlayTimePerSave = 24 * 3600;
  // With the game data's default rewards: 1200 s matches (the lobby's
  // longest round), 5 s respawns, 100 coins for an advertisement.
  SaveBounds saveBounds = DeriveSaveBounds(50, 25, 100, 3, 1000, 5.f, 1200, 100);
  std::size_t maxValueBytes = 16 * 1024;
  bool requireEmailVerification = false;
  // Several accounts may share one e-mail. The server's own choice: the
  // client's "multiemail" field is not trusted for it.
  bool canRegisterSameEmail = false;
  std::string publicUrl = "http://127.0.0.1:8080/";  // for the verification link in mails
  // Words a nick may not contain (the game's default list).
  std::vector<std::string> nameFilters = {"fuck",  "fucker", "motherfucker", "nigga", "nigger", "porn",
                                          "pussy", "cock",   "anus",         "racist", "vih",   "puto",
                                          "fagot", "shit",   "bullshit",     "gay",   "sex",   "nazi"};
  std::map<std::pair<int, int>, int> shopPrices;  // (type, id) -> coins
  // The room servers' secret for their match-results reports (at least 16
  // bytes; never logged). Empty: reports are refused.
  std::string resultsSecret;
  // Whether the game client's own statistics, play-time and coin saves
  // (DataBase typ 1, 3, 6) are taken. Off once the room servers report
  // every match: a client then cannot write its own totals.
  bool clientResults = true;
  std::function<std::int64_t()> clock;             // unix seconds; wall clock when empty
};

class Form {
 public:
  Form() = default;
  static Form Parse(const std::string& urlEncoded);
  void Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // The first field of that name.
  std::optional<std::string> Get(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Reply {
  int status = 200;
  std::string body;
};

class AccountService {
 public:
  AccountService(ServerConfig config, AccountStore& store);
  ~AccountService();

  // `script` is the path's last part without ".php" ("qn_Login").
  Reply Handle(const std::string& script, const Form& form, const std::string& clientIp);
  // Counts a request against the client's budget; false when over it.
  bool Admit(const std::string& clientIp);
  // Saves the request counts now (they are saved every rateSaveSeconds).
  void SaveRateCounts();

  // Account tooling (command line): creates the account when missing, then
  // makes it an admin.
  StoreResult CreateStaff(const std::string& name, const std::string& password);

  std::string HashPassword(const std::string& password) const;
  bool CheckPassword(const std::string& password, const std::string& stored) const;

  const ServerConfig& config() const { return config_; }

 private:
  struct Caller;
  std::int64_t Now() const;
  bool HashOk(const Form& f, const std::string& input) const;
  std::optional<Session> SessionOf(const Form& f) const;
  std::optional<std::string> NewRememberToken(std::int64_t accountId);

  Reply Dispatch(const std::string& script, const Form& form, const std::string& ip);
  Reply Init(const std::string& ip);
  Reply Login(const Form& f, const std::string& ip);
  Reply Register(const Form& f, const std::string& ip);
  Reply ResetPassword(const Form& f);
  Reply ChangePassword(const Form& f);
  Reply DataBase(const Form& f);
  Reply BanList(const Form& f, const std::string& ip);
  Reply Ban(const Form& f);
  Reply RequestUser(const Form& f);
  Reply Ranking(const Form& f);
  Reply Support(const Form& f);
  Reply Shop(const Form& f);
  Reply VerifyEmail(const Form& f);
  Reply MatchResultsReport(const Form& f);

  // A statistics or coin save that would lower a total or raise it past the
  // bound: the refusal's text, logged with the account. Empty when it may go.
  std::optional<std::string> RiseProblem(const Account& a, const char* what, long long from, long long to,
                                         int bound) const;
  std::optional<std::string> NickProblem(const std::string& nick, const std::string& name) const;

  ServerConfig config_;
  AccountStore& store_;
  std::unique_ptr<RateLimiter> limiter_;  // when a rate limit is set
};

// Field rules shared by the handlers.
bool IsValidName(const std::string& s);          // 3..32 of [a-zA-Z0-9_ ]
bool IsValidNickChars(const std::string& s);     // 1..32 of [a-zA-Z0-9_ ]
bool IsValidEmail(const std::string& s);
bool IsValidValueKey(const std::string& s);       // 1..64 of [A-Za-z0-9_.-]
bool IsStorableText(const std::string& s);       // no '|', '\r', '\n', valid length
std::optional<int> ParseNonNegative(const std::string& s);
// A refusal text never carries a token that some reader takes for success.
bool IsSafeRefusal(const std::string& s);

}  // namespace Kelt::AccountServer

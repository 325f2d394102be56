#pragma once
// Storage of the account server. Every operation is one atomic unit on the
// backend (one transaction, conditional updates with affected-row checks), so
// that several server processes on one database stay correct under READ
// COMMITTED. Nothing here keeps state in process memory.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Kelt::AccountServer {

enum class Outcome { Ok, Conflict, NotFound, Refused, Transient };

struct StoreResult {
  StoreResult() = default;
  StoreResult(Outcome o, std::string d = {}, std::int64_t i = 0) : outcome(o), detail(std::move(d)), id(i) {}
  Outcome outcome = Outcome::Ok;
  std::string detail;  // for Conflict: "name", "nick" or "email"
  std::int64_t id = 0;
  bool ok() const { return outcome == Outcome::Ok; }
};

enum AccountStatus : int { NormalUser = 0, Admin = 1, Moderator = 2, Banned = 3 };

struct Account {
  std::int64_t id = 0;
  std::string name, nick, email;  // email empty when none was given
  int kills = 0, deaths = 0, score = 0, playTime = 0, coins = 0, status = 0;
  bool active = false;
  std::string ip, friends, purchases, meta;
  std::string passwordHash;
  std::int64_t lastLogin = 0;  // unix seconds, 0 = never
};

struct Mail {
  std::string to, subject, body;
};

struct NewAccount {
  std::string name, nick, email, passwordHash, ip;
  int coins = 0;
  bool active = true;
  std::string verifyTokenHash;  // set when the account waits for verification
  std::optional<Mail> mail;
  std::int64_t now = 0;
};

struct Session {
  std::int64_t accountId = 0;
  int status = 0;
};

struct BanEntry {
  std::string user, reason, ip, bannedBy;
};

struct Ticket {
  std::int64_t id = 0;
  std::int64_t accountId = 0;
  std::string title, message, reply, author;  // author: the account's current nick
};

// One member's results of one match as a room server reported them.
struct MatchResult {
  std::int64_t accountId = 0;
  int kills = 0, deaths = 0, score = 0, playTime = 0, coins = 0;  // each >= 0
};

struct Totals {
  std::int64_t accounts = 0, recent = 0, banned = 0, playTime = 0;
};

// Thrown by a read that the backend cannot answer right now (busy, I/O);
// the server answers it as "try again", never as an empty result.
struct StoreUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;

  // Accounts. Names, nicks (and e-mails when unique) are unique regardless
  // of letter case by constraint.
  virtual StoreResult CreateAccount(const NewAccount& a) = 0;
  virtual std::optional<Account> FindByName(const std::string& name) = 0;
  virtual std::optional<Account> FindById(std::int64_t id) = 0;
  virtual StoreResult Verify(const std::string& tokenHash) = 0;
  // Makes `name` an admin; NotFound when there is no such account.
  virtual StoreResult GrantAdmin(const std::string& name) = 0;

  // Sessions, looked up by the token's hash.
  virtual StoreResult CreateSession(std::int64_t accountId, const std::string& tokenHash,
                                    std::int64_t now, std::int64_t expires, const std::string& ip) = 0;
  virtual std::optional<Session> FindSession(const std::string& tokenHash, std::int64_t now) = 0;

  // Remembered sign-ins, looked up by the token's hash. A token signs in
  // once: taking it (only for its own account, before it expires) ends it.
  // Password changes and resets end every one of the account.
  virtual StoreResult CreateRememberToken(std::int64_t accountId, const std::string& tokenHash, std::int64_t now,
                                          std::int64_t expires) = 0;
  virtual StoreResult TakeRememberToken(std::int64_t accountId, const std::string& tokenHash, std::int64_t now) = 0;

  // Account changes. Each refuses (Refused) a banned account.
  virtual StoreResult SetStats(std::int64_t id, int kills, int deaths, int score) = 0;
  // Adds a match's results to the account's totals (each saturates at
  // INT32_MAX), once per (matchKey, account): a repeat is Conflict and
  // changes nothing; NotFound for an unknown or banned account. Records of
  // matches older than a day are forgotten (reports that old are refused).
  virtual StoreResult AddMatchResult(const std::string& matchKey, const MatchResult& r, std::int64_t now) = 0;
  virtual StoreResult AddPlayTime(std::int64_t id, int seconds) = 0;  // total saturates at INT32_MAX
  virtual StoreResult SetNick(std::int64_t id, const std::string& nick) = 0;
  virtual StoreResult SetFriends(std::int64_t id, const std::string& line) = 0;
  virtual StoreResult SetCoins(std::int64_t id, int coins) = 0;
  virtual StoreResult SetValue(std::int64_t id, const std::string& key, const std::string& data) = 0;
  virtual std::optional<std::string> GetValue(std::int64_t id, const std::string& key) = 0;
  // Debits `price` and stores `newLine` only while the stored line is still
  // `expectedLine` and the wallet holds the price.
  virtual StoreResult Purchase(std::int64_t id, const std::string& expectedLine,
                               const std::string& newLine, int price) = 0;
  // Replaces the password while it is still `expectedOldHash`; ends every
  // session of the account except `keepSessionHash`, and every remembered
  // sign-in.
  virtual StoreResult SetPassword(std::int64_t id, const std::string& expectedOldHash,
                                  const std::string& newHash, const std::string& keepSessionHash) = 0;

  // Password reset: one live key per account, stored hashed, single use.
  virtual StoreResult StoreResetKey(std::int64_t id, const std::string& keyHash, std::int64_t expires,
                                    const Mail& mail) = 0;
  virtual StoreResult ConsumeResetKey(std::int64_t id, const std::string& keyHash, std::int64_t now,
                                      const std::string& newPasswordHash) = 0;

  // Staff actions, each recorded with the acting account.
  virtual StoreResult Ban(std::int64_t actor, std::int64_t target, const std::string& reason,
                          const std::string& bannedBy, std::int64_t now) = 0;
  virtual StoreResult Unban(std::int64_t actor, std::int64_t target, std::int64_t now) = 0;
  virtual StoreResult SetStatus(std::int64_t actor, std::int64_t target, int status, std::int64_t now) = 0;
  virtual std::vector<BanEntry> BanList() = 0;
  virtual bool IsBanned(const std::string& name) = 0;
  virtual std::int64_t StaffActionCount(std::int64_t actor) = 0;

  virtual Totals CountTotals(std::int64_t recentSince) = 0;
  // Best first: score, then kills, then the older account. Banned and
  // unverified accounts are left out.
  virtual std::vector<Account> Ranking(int limit) = 0;

  // Support: at most one open ticket per account.
  virtual StoreResult CreateTicket(std::int64_t accountId, const std::string& title,
                                   const std::string& message, std::int64_t now) = 0;
  virtual std::optional<Ticket> OpenTicketOf(std::int64_t accountId) = 0;
  virtual std::vector<Ticket> UnansweredTickets() = 0;
  virtual StoreResult AnswerTicket(std::int64_t actor, std::int64_t ticketId, const std::string& reply,
                                   std::int64_t now) = 0;
  virtual StoreResult CloseTicket(std::int64_t accountId, std::int64_t ticketId) = 0;

  // Fixed-window rate counters, saved in batches: adds each key's hits to
  // its count in `window`, forgets older windows, and returns every count of
  // `window` (other processes' included). Throws StoreUnavailable.
  virtual std::unordered_map<std::string, std::int64_t> SyncRateCounters(
      std::int64_t window, const std::vector<std::pair<std::string, std::int64_t>>& hits) = 0;

  virtual std::vector<Mail> Outbox() = 0;
};

struct SqliteOptions {
  std::string path;
  bool uniqueEmails = true;
};
// Opens (creating the schema on first start) the SQLite backend: one file,
// WAL journal, every write in a transaction.
std::unique_ptr<AccountStore> OpenSqliteStore(const SqliteOptions& options);

struct PostgresOptions {
  std::string connection;  // a libpq connection string: "host=... dbname=... user=..."
  bool uniqueEmails = true;
};
// Opens the PostgreSQL backend, creating the schema when the database has
// none; several servers may share the database. Throws when it cannot
// connect.
std::unique_ptr<AccountStore> OpenPostgresStore(const PostgresOptions& options);

}  // namespace Kelt::AccountServer

/*
 * Keeps accounts, sessions, tickets, bans, rate counters and queued mail in PostgreSQL, so that
 * several servers can share one database. The public methods hand a lambda to Write or Read, which
 * leases a pooled connection, opens a transaction and runs the lambda in it. Write commits only an
 * Ok outcome and turns exceptions into a StoreResult, while Read never commits and throws
 * StoreUnavailable. Races between servers are settled in SQL, by unique indexes and by WHERE
 * conditions whose effect is read from the affected row count. In memory only the pool of idle
 * connections changes, under its mutex.
 */
#include <pqxx/pqxx>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "account_store.h"

namespace Kelt::AccountServer {
namespace {

// Case-insensitive uniqueness through indexes on lower(): the lookups by
// name compare lower() on both sides so that they use them.
const char* kPostgresSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts (
  id BIGSERIAL PRIMARY KEY,
  name TEXT NOT NULL,
  nick TEXT NOT NULL,
  email TEXT,
  password_hash TEXT NOT NULL,
  kills INTEGER NOT NULL DEFAULT 0 CHECK (kills >= 0),
  deaths INTEGER NOT NULL DEFAULT 0 CHECK (deaths >= 0),
  score INTEGER NOT NULL DEFAULT 0 CHECK (score >= 0),
  play_time INTEGER NOT NULL DEFAULT 0 CHECK (play_time >= 0),
  coins INTEGER NOT NULL DEFAULT 0 CHECK (coins >= 0),
  status INTEGER NOT NULL DEFAULT 0 CHECK (status BETWEEN 0 AND 3),
  active INTEGER NOT NULL DEFAULT 1,
  ip TEXT NOT NULL DEFAULT '',
  friends TEXT NOT NULL DEFAULT '',
  purchases TEXT NOT NULL DEFAULT '',
  last_login BIGINT NOT NULL DEFAULT 0,
  created BIGINT NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS accounts_name_ci ON accounts (lower(name));
CREATE UNIQUE INDEX IF NOT EXISTS accounts_nick_ci ON accounts (lower(nick));
CREATE TABLE IF NOT EXISTS account_values (
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  key TEXT NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (account_id, key)
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  created BIGINT NOT NULL,
  expires BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);
CREATE TABLE IF NOT EXISTS remember_tokens (
  token_hash TEXT PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  expires BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS remember_tokens_account ON remember_tokens(account_id);
CREATE TABLE IF NOT EXISTS verifications (
  token_hash TEXT PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id)
);
CREATE TABLE IF NOT EXISTS reset_keys (
  account_id BIGINT PRIMARY KEY REFERENCES accounts(id),
  key_hash TEXT NOT NULL,
  expires BIGINT NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS bans (
  account_id BIGINT PRIMARY KEY REFERENCES accounts(id),
  reason TEXT NOT NULL,
  ip TEXT NOT NULL,
  banned_by TEXT NOT NULL,
  created BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS staff_actions (
  id BIGSERIAL PRIMARY KEY,
  actor_id BIGINT NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  detail TEXT NOT NULL,
  at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS tickets (
  id BIGSERIAL PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  title TEXT NOT NULL,
  message TEXT NOT NULL,
  reply TEXT NOT NULL DEFAULT '',
  closed INTEGER NOT NULL DEFAULT 0,
  created BIGINT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS tickets_one_open ON tickets(account_id) WHERE closed = 0;
CREATE TABLE IF NOT EXISTS rate_counters (
  key TEXT NOT NULL,
  time_window BIGINT NOT NULL,
  hits BIGINT NOT NULL,
  PRIMARY KEY (key, time_window)
);
CREATE TABLE IF NOT EXISTS match_results (
  match_key TEXT NOT NULL,
  account_id BIGINT NOT NULL,
  at BIGINT NOT NULL,
  PRIMARY KEY (match_key, account_id)
);
CREATE INDEX IF NOT EXISTS match_results_at ON match_results(at);
CREATE TABLE IF NOT EXISTS outbox (
  id BIGSERIAL PRIMARY KEY,
  recipient TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL
);
)SQL";

// Servers starting side by side on a new database create the schema one
// after the other.
constexpr std::int64_t kSchemaLock = 0x6b656c74;  // "kelt"

using Txn = pqxx::work;

// Looks for the name of a unique index in the server's error text, so that the caller can tell
// which value is taken: a message with accounts_nick_ci gives "nick". Other constraints, such as
// tickets_one_open or a CHECK, give "unique". The index names here and in the schema have to
// change together.
std::string PostgresConflictColumn(const std::string& msg) {
  for (const char* col : {"nick", "email", "name"})
    if (msg.find(std::string("accounts_") + col + "_ci") != std::string::npos) return col;
  return "unique";
}

// ReadAccount reads these columns by position, so the order is a contract between the two.
// COALESCE turns a null email and a missing 'meta' value into empty strings, because reading a
// null as a string throws. The subquery names accounts.id, so a query using this list has to
// select FROM accounts without an alias.
constexpr const char* kPostgresAccountColumns =
    "id, name, nick, COALESCE(email,''), kills, deaths, score, play_time, coins, status, active, ip, friends, "
    "purchases, password_hash, last_login, "
    "COALESCE((SELECT data FROM account_values v WHERE v.account_id = accounts.id AND v.key = 'meta'), '')";

// Takes a row selected with kPostgresAccountColumns, positions 0 to 16. A column added in the
// middle of that list shifts every later index here.
Account ReadAccount(const pqxx::row& r) {
  Account a;
  a.id = r[0].as<std::int64_t>();
  a.name = r[1].as<std::string>();
  a.nick = r[2].as<std::string>();
  a.email = r[3].as<std::string>();
  a.kills = r[4].as<int>();
  a.deaths = r[5].as<int>();
  a.score = r[6].as<int>();
  a.playTime = r[7].as<int>();
  a.coins = r[8].as<int>();
  a.status = r[9].as<int>();
  a.active = r[10].as<int>() != 0;
  a.ip = r[11].as<std::string>();
  a.friends = r[12].as<std::string>();
  a.purchases = r[13].as<std::string>();
  a.passwordHash = r[14].as<std::string>();
  a.lastLogin = r[15].as<std::int64_t>();
  a.meta = r[16].as<std::string>();
  return a;
}

// Expects six columns: ticket id, account id, title, message, reply and the owner's nick, which
// the queries join in from accounts.
Ticket ReadTicket(const pqxx::row& r) {
  return Ticket{r[0].as<std::int64_t>(), r[1].as<std::int64_t>(), r[2].as<std::string>(),
                r[3].as<std::string>(),  r[4].as<std::string>(),  r[5].as<std::string>()};
}

// PostgreSQL counts the rows an UPDATE matched, even when the new value equals the old, so saving
// the same nick twice is Ok both times. Where the statement also asks for status <> 3, NotFound
// stands for a banned account as well as a missing one.
StoreResult Affected(const pqxx::result& r) {
  return r.affected_rows() >= 1 ? StoreResult{} : StoreResult{Outcome::NotFound};
}

class PostgresStore final : public AccountStore {
 public:
  // Connects and prepares the schema at once, so an unreachable database makes the constructor
  // throw instead of failing at the first request.
  explicit PostgresStore(const PostgresOptions& o) : conninfo_(o.connection) {
    auto c = std::make_unique<pqxx::connection>(conninfo_);
    {
      Txn t(*c);
      // The lock lasts until this transaction ends. A second server waits here, then finds the
      // tables in place and its IF NOT EXISTS statements change nothing.
      t.exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLock);
      t.exec(kPostgresSchema);
      // The index follows the setting at each start, so among servers sharing a database the one
      // started last decides for all. Creating it fails, and the start with it, when stored
      // accounts already share an email.
      if (o.uniqueEmails)
        t.exec("CREATE UNIQUE INDEX IF NOT EXISTS accounts_email_ci ON accounts (lower(email))");
      else
        t.exec("DROP INDEX IF EXISTS accounts_email_ci");
      t.commit();
    }
    // The connection that built the schema becomes the first one in the pool.
    free_.push_back(std::move(c));
  }

  // ---- accounts
  StoreResult CreateAccount(const NewAccount& a) override {
    // The account, its verification token and its mail are committed together, so a failure in one
    // of them leaves no half-made account. A taken name, nick or unique email comes back as
    // Conflict with the column's name.
    return Write([&](Txn& t) {
      // NULLIF stores an empty email as NULL. Nulls do not collide in a unique index, so many
      // accounts can go without an email even when emails have to be unique.
      std::int64_t id =
          t.exec_params1("INSERT INTO accounts(name, nick, email, password_hash, coins, active, ip, created) "
                         "VALUES($1, $2, NULLIF($3, ''), $4, $5, $6, $7, $8) RETURNING id",
                         a.name, a.nick, a.email, a.passwordHash, a.coins, a.active ? 1 : 0, a.ip, a.now)[0]
              .as<std::int64_t>();
      if (!a.verifyTokenHash.empty())
        t.exec_params("INSERT INTO verifications(token_hash, account_id) VALUES($1, $2)", a.verifyTokenHash, id);
      if (a.mail) QueueMail(t, *a.mail);
      return StoreResult{Outcome::Ok, {}, id};
    });
  }

  // The unique index on lower(name) allows one match at most, so "Bob" and "bob" find the same
  // account.
  std::optional<Account> FindByName(const std::string& name) override {
    return Read<std::optional<Account>>([&](Txn& t) -> std::optional<Account> {
      static const std::string sql = std::string("SELECT ") + kPostgresAccountColumns + " FROM accounts WHERE lower(name) = lower($1)";
      pqxx::result r = t.exec_params(sql, name);
      if (r.empty()) return std::nullopt;
      return ReadAccount(r[0]);
    });
  }

  std::optional<Account> FindById(std::int64_t id) override {
    return Read<std::optional<Account>>([&](Txn& t) -> std::optional<Account> {
      static const std::string sql = std::string("SELECT ") + kPostgresAccountColumns + " FROM accounts WHERE id = $1";
      pqxx::result r = t.exec_params(sql, id);
      if (r.empty()) return std::nullopt;
      return ReadAccount(r[0]);
    });
  }

  // Deleting the token and reading its account in one statement makes it good for one use: a
  // second call with the same hash finds no row and gets NotFound. The account id goes back in the
  // result.
  StoreResult Verify(const std::string& tokenHash) override {
    return Write([&](Txn& t) {
      pqxx::result r = t.exec_params("DELETE FROM verifications WHERE token_hash = $1 RETURNING account_id", tokenHash);
      if (r.empty()) return StoreResult{Outcome::NotFound};
      std::int64_t id = r[0][0].as<std::int64_t>();
      t.exec_params("UPDATE accounts SET active = 1 WHERE id = $1", id);
      return StoreResult{Outcome::Ok, {}, id};
    });
  }

  // Also sets active, so an account still waiting for verification is activated along with the
  // promotion.
  StoreResult GrantAdmin(const std::string& name) override {
    return Write([&](Txn& t) {
      return Affected(t.exec_params("UPDATE accounts SET status = 1, active = 1 WHERE lower(name) = lower($1)", name));
    });
  }

  // ---- sessions
  StoreResult CreateSession(std::int64_t accountId, const std::string& tokenHash, std::int64_t now,
                            std::int64_t expires, const std::string& ip) override {
    return Write([&](Txn& t) {
      // Clears out this account's expired sessions at each sign-in, while sessions that are still
      // live stay valid side by side. The test expires <= now is the exact opposite of the one in
      // FindSession.
      t.exec_params("DELETE FROM sessions WHERE account_id = $1 AND expires <= $2", accountId, now);
      t.exec_params("INSERT INTO sessions(token_hash, account_id, created, expires) VALUES($1, $2, $3, $4)", tokenHash,
                    accountId, now, expires);
      t.exec_params("UPDATE accounts SET last_login = $1, ip = $2 WHERE id = $3", now, ip, accountId);
      return StoreResult{};
    });
  }

  // The status is joined from accounts at each lookup instead of being stored with the session, so
  // a ban or a new role shows at the next call. A session ending at 1000 is found at 999 and no
  // longer at 1000.
  std::optional<Session> FindSession(const std::string& tokenHash, std::int64_t now) override {
    return Read<std::optional<Session>>([&](Txn& t) -> std::optional<Session> {
      pqxx::result r = t.exec_params(
          "SELECT s.account_id, a.status FROM sessions s JOIN accounts a ON a.id = s.account_id "
          "WHERE s.token_hash = $1 AND s.expires > $2",
          tokenHash, now);
      if (r.empty()) return std::nullopt;
      return Session{r[0][0].as<std::int64_t>(), r[0][1].as<int>()};
    });
  }

  // ---- remembered sign-ins
  StoreResult CreateRememberToken(std::int64_t accountId, const std::string& tokenHash, std::int64_t now,
                                  std::int64_t expires) override {
    // Only expired tokens are removed, so an account can stay remembered on several devices.
    return Write([&](Txn& t) {
      t.exec_params("DELETE FROM remember_tokens WHERE account_id = $1 AND expires <= $2", accountId, now);
      t.exec_params("INSERT INTO remember_tokens(token_hash, account_id, expires) VALUES($1, $2, $3)", tokenHash,
                    accountId, expires);
      return StoreResult{};
    });
  }

  // The token is used up by the DELETE itself: when two requests bring the same one, only one of
  // them deletes a row and the other gets NotFound. An expired token, or one of another account,
  // is left in place.
  StoreResult TakeRememberToken(std::int64_t accountId, const std::string& tokenHash, std::int64_t now) override {
    return Write([&](Txn& t) {
      pqxx::result r = t.exec_params(
          "DELETE FROM remember_tokens WHERE token_hash = $1 AND account_id = $2 AND expires > $3", tokenHash,
          accountId, now);
      return r.affected_rows() == 1 ? StoreResult{} : StoreResult{Outcome::NotFound};
    });
  }

  // ---- account changes
  StoreResult SetStats(std::int64_t id, int kills, int deaths, int score) override {
    return Write([&](Txn& t) {
      return Affected(t.exec_params(
          "UPDATE accounts SET kills = $1, deaths = $2, score = $3 WHERE id = $4 AND status <> 3", kills, deaths,
          score, id));
    });
  }

  // Counts a match once per account: the row in match_results is the receipt, and a repeated
  // report inserts nothing and ends as Conflict before the totals are touched. Receipt and totals
  // share a transaction, so if the account is missing or banned the receipt is rolled back too.
  // Sums stop at INTEGER's maximum: 2147483600 + 100 is stored as 2147483647.
  StoreResult AddMatchResult(const std::string& matchKey, const MatchResult& r, std::int64_t now) override {
    return Write([&](Txn& t) {
      // Receipts are kept for a day, 86400 seconds, so a report is recognised as a repeat only
      // within that time. The pruning is undone with the rest when the outcome is not Ok.
      t.exec_params("DELETE FROM match_results WHERE at < $1", now - 24 * 3600);
      pqxx::result in = t.exec_params(
          "INSERT INTO match_results(match_key, account_id, at) VALUES($1, $2, $3) ON CONFLICT DO NOTHING", matchKey,
          r.accountId, now);
      if (in.affected_rows() != 1) return StoreResult{Outcome::Conflict};
      // In 64 bits, then saturated.
      return Affected(t.exec_params(
          "UPDATE accounts SET kills = LEAST(kills::BIGINT + $1, 2147483647), "
          "deaths = LEAST(deaths::BIGINT + $2, 2147483647), score = LEAST(score::BIGINT + $3, 2147483647), "
          "play_time = LEAST(play_time::BIGINT + $4, 2147483647), coins = LEAST(coins::BIGINT + $5, 2147483647) "
          "WHERE id = $6 AND status <> 3",
          r.kills, r.deaths, r.score, r.playTime, r.coins, r.accountId));
    });
  }

  StoreResult AddPlayTime(std::int64_t id, int seconds) override {
    return Write([&](Txn& t) {
      // In 64 bits, then saturated: the sum may pass INTEGER's range.
      return Affected(t.exec_params(
          "UPDATE accounts SET play_time = LEAST(play_time::BIGINT + $1, 2147483647) WHERE id = $2 AND status <> 3",
          seconds, id));
    });
  }

  // A nick held by another account, in whatever case, breaks accounts_nick_ci and comes back as
  // Conflict with "nick".
  StoreResult SetNick(std::int64_t id, const std::string& nick) override {
    return Write([&](Txn& t) {
      return Affected(t.exec_params("UPDATE accounts SET nick = $1 WHERE id = $2 AND status <> 3", nick, id));
    });
  }

  StoreResult SetFriends(std::int64_t id, const std::string& line) override {
    return Write([&](Txn& t) {
      return Affected(t.exec_params("UPDATE accounts SET friends = $1 WHERE id = $2 AND status <> 3", line, id));
    });
  }

  // Sets the balance outright. A negative one breaks the column's CHECK and comes back as
  // Conflict, with the old balance kept.
  StoreResult SetCoins(std::int64_t id, int coins) override {
    return Write([&](Txn& t) {
      return Affected(t.exec_params("UPDATE accounts SET coins = $1 WHERE id = $2 AND status <> 3", coins, id));
    });
  }

  // Selecting from accounts makes the insert depend on the account: a missing or banned one yields
  // no row and so NotFound. An existing key has its data replaced.
  StoreResult SetValue(std::int64_t id, const std::string& key, const std::string& data) override {
    return Write([&](Txn& t) {
      return Affected(t.exec_params(
          "INSERT INTO account_values(account_id, key, data) SELECT id, $1, $2 FROM accounts "
          "WHERE id = $3 AND status <> 3 "
          "ON CONFLICT(account_id, key) DO UPDATE SET data = excluded.data",
          key, data, id));
    });
  }

  // No value means the key was never stored, which differs from a stored empty string.
  std::optional<std::string> GetValue(std::int64_t id, const std::string& key) override {
    return Read<std::optional<std::string>>([&](Txn& t) -> std::optional<std::string> {
      pqxx::result r = t.exec_params("SELECT data FROM account_values WHERE account_id = $1 AND key = $2", id, key);
      if (r.empty()) return std::nullopt;
      return r[0][0].as<std::string>();
    });
  }

  // One UPDATE checks and pays, so coins and purchases cannot drift apart. With 500 coins and a
  // price of 300 the first call leaves 200; a second with the same expectedLine no longer matches
  // the changed purchases and is Refused. Refused does not say which condition failed, be it the
  // line, the coins, a ban or a missing account.
  StoreResult Purchase(std::int64_t id, const std::string& expectedLine, const std::string& newLine,
                       int price) override {
    return Write([&](Txn& t) {
      pqxx::result r = t.exec_params(
          "UPDATE accounts SET coins = coins - $1, purchases = $2 "
          "WHERE id = $3 AND purchases = $4 AND coins >= $1 AND status <> 3",
          price, newLine, id, expectedLine);
      return r.affected_rows() == 1 ? StoreResult{} : StoreResult{Outcome::Refused};
    });
  }

  // Works only if the stored hash is still the one the caller checked, so of two changes made at
  // once the later gets Conflict instead of overwriting the first. All remembered sign-ins and all
  // sessions but the one to keep end in the same transaction.
  StoreResult SetPassword(std::int64_t id, const std::string& expectedOldHash, const std::string& newHash,
                          const std::string& keepSessionHash) override {
    return Write([&](Txn& t) {
      pqxx::result r = t.exec_params("UPDATE accounts SET password_hash = $1 WHERE id = $2 AND password_hash = $3",
                                     newHash, id, expectedOldHash);
      if (r.affected_rows() != 1) return StoreResult{Outcome::Conflict};
      t.exec_params("DELETE FROM sessions WHERE account_id = $1 AND token_hash <> $2", id, keepSessionHash);
      t.exec_params("DELETE FROM remember_tokens WHERE account_id = $1", id);
      return StoreResult{};
    });
  }

  // ---- password reset
  StoreResult StoreResetKey(std::int64_t id, const std::string& keyHash, std::int64_t expires,
                            const Mail& mail) override {
    return Write([&](Txn& t) {
      t.exec_params(
          "INSERT INTO reset_keys(account_id, key_hash, expires, used) VALUES($1, $2, $3, 0) "
          "ON CONFLICT(account_id) DO UPDATE SET key_hash = excluded.key_hash, expires = excluded.expires, used = 0",
          id, keyHash, expires);
      QueueMail(t, mail);
      return StoreResult{};
    });
  }

  StoreResult ConsumeResetKey(std::int64_t id, const std::string& keyHash, std::int64_t now,
                              const std::string& newPasswordHash) override {
    return Write([&](Txn& t) {
      // Marking the key used comes first and acts as the gate. Of two requests with the same key,
      // the second waits for the row, then sees used = 1 and is Refused before the password is
      // touched.
      pqxx::result r = t.exec_params(
          "UPDATE reset_keys SET used = 1 WHERE account_id = $1 AND key_hash = $2 AND used = 0 AND expires > $3", id,
          keyHash, now);
      if (r.affected_rows() != 1) return StoreResult{Outcome::Refused};
      t.exec_params("UPDATE accounts SET password_hash = $1 WHERE id = $2", newPasswordHash, id);
      // No session is spared here, unlike in SetPassword: whoever resets a password has to sign in
      // again everywhere.
      t.exec_params("DELETE FROM sessions WHERE account_id = $1", id);
      t.exec_params("DELETE FROM remember_tokens WHERE account_id = $1", id);
      return StoreResult{};
    });
  }

  // ---- staff
  StoreResult Ban(std::int64_t actor, std::int64_t target, const std::string& reason, const std::string& bannedBy,
                  std::int64_t now) override {
    return Write([&](Txn& t) {
      // Copies the account's last known address into the ban. Without such an account the SELECT
      // yields no row, hence NotFound; banning someone twice updates the existing entry and still
      // counts as one row.
      pqxx::result r = t.exec_params(
          "INSERT INTO bans(account_id, reason, ip, banned_by, created) SELECT id, $1, ip, $2, $3 FROM accounts "
          "WHERE id = $4 ON CONFLICT(account_id) DO UPDATE SET reason = excluded.reason, ip = excluded.ip, "
          "banned_by = excluded.banned_by, created = excluded.created",
          reason, bannedBy, now, target);
      if (r.affected_rows() != 1) return StoreResult{Outcome::NotFound};
      // Status 3 is what the other statements test for: the player's own changes, such as SetNick
      // or Purchase, then match no row. Sessions are not deleted.
      t.exec_params("UPDATE accounts SET status = 3 WHERE id = $1", target);
      Record(t, actor, "ban", target, reason, now);
      return StoreResult{};
    });
  }

  // The status becomes 0 whatever it was before the ban, so a former admin does not get that role
  // back. When the account does not exist, nothing is committed or logged.
  StoreResult Unban(std::int64_t actor, std::int64_t target, std::int64_t now) override {
    return Write([&](Txn& t) {
      t.exec_params("DELETE FROM bans WHERE account_id = $1", target);
      if (t.exec_params("UPDATE accounts SET status = 0 WHERE id = $1", target).affected_rows() != 1)
        return StoreResult{Outcome::NotFound};
      Record(t, actor, "unban", target, "", now);
      return StoreResult{};
    });
  }

  StoreResult SetStatus(std::int64_t actor, std::int64_t target, int status, std::int64_t now) override {
    return Write([&](Txn& t) {
      if (t.exec_params("UPDATE accounts SET status = $1 WHERE id = $2", status, target).affected_rows() != 1)
        return StoreResult{Outcome::NotFound};
      // Keeps the ban list in step with the status: a ban entry does not outlive a change to
      // another status.
      if (status != Banned) t.exec_params("DELETE FROM bans WHERE account_id = $1", target);
      Record(t, actor, "status", target, std::to_string(status), now);
      return StoreResult{};
    });
  }

  std::vector<BanEntry> BanList() override {
    return Read<std::vector<BanEntry>>([&](Txn& t) {
      std::vector<BanEntry> out;
      for (const pqxx::row& r : t.exec("SELECT a.name, b.reason, b.ip, b.banned_by FROM bans b "
                                       "JOIN accounts a ON a.id = b.account_id ORDER BY b.created, a.id"))
        out.push_back({r[0].as<std::string>(), r[1].as<std::string>(), r[2].as<std::string>(), r[3].as<std::string>()});
      return out;
    });
  }

  // An unknown name gives false, the same as an account that is not banned.
  bool IsBanned(const std::string& name) override {
    return Read<bool>([&](Txn& t) {
      return !t.exec_params("SELECT 1 FROM accounts WHERE lower(name) = lower($1) AND status = 3", name).empty();
    });
  }

  std::int64_t StaffActionCount(std::int64_t actor) override {
    return Read<std::int64_t>([&](Txn& t) {
      return t.exec_params1("SELECT COUNT(*) FROM staff_actions WHERE actor_id = $1", actor)[0].as<std::int64_t>();
    });
  }

  // One scan gives all four figures, so they describe the same moment. COALESCE covers an empty
  // table, where SUM is null.
  Totals CountTotals(std::int64_t recentSince) override {
    return Read<Totals>([&](Txn& t) {
      pqxx::row r = t.exec_params1(
          "SELECT COUNT(*), COUNT(*) FILTER (WHERE last_login >= $1), COUNT(*) FILTER (WHERE status = 3), "
          "COALESCE(SUM(play_time), 0) FROM accounts",
          recentSince);
      return Totals{r[0].as<std::int64_t>(), r[1].as<std::int64_t>(), r[2].as<std::int64_t>(),
                    r[3].as<std::int64_t>()};
    });
  }

  // Ties on score go to the higher kills and then to the older account, which keeps the order
  // stable between calls. Banned and inactive accounts are left out.
  std::vector<Account> Ranking(int limit) override {
    return Read<std::vector<Account>>([&](Txn& t) {
      static const std::string sql = std::string("SELECT ") + kPostgresAccountColumns +
                                     " FROM accounts WHERE status <> 3 AND active = 1 "
                                     "ORDER BY score DESC, kills DESC, id ASC LIMIT $1";
      std::vector<Account> out;
      for (const pqxx::row& r : t.exec_params(sql, limit)) out.push_back(ReadAccount(r));
      return out;
    });
  }

  // ---- support
  StoreResult CreateTicket(std::int64_t accountId, const std::string& title, const std::string& message,
                           std::int64_t now) override {
    // The partial index tickets_one_open lets an account have one open ticket, so a second one
    // comes back as Conflict with "unique". Closed tickets do not count.
    return Write([&](Txn& t) {
      std::int64_t id = t.exec_params1("INSERT INTO tickets(account_id, title, message, created) "
                                       "VALUES($1, $2, $3, $4) RETURNING id",
                                       accountId, title, message, now)[0]
                            .as<std::int64_t>();
      return StoreResult{Outcome::Ok, {}, id};
    });
  }

  // The same partial index makes sure that there is one row at most.
  std::optional<Ticket> OpenTicketOf(std::int64_t accountId) override {
    return Read<std::optional<Ticket>>([&](Txn& t) -> std::optional<Ticket> {
      pqxx::result r = t.exec_params(
          "SELECT t.id, t.account_id, t.title, t.message, t.reply, a.nick FROM tickets t "
          "JOIN accounts a ON a.id = t.account_id WHERE t.account_id = $1 AND t.closed = 0",
          accountId);
      if (r.empty()) return std::nullopt;
      return ReadTicket(r[0]);
    });
  }

  std::vector<Ticket> UnansweredTickets() override {
    return Read<std::vector<Ticket>>([&](Txn& t) {
      std::vector<Ticket> out;
      for (const pqxx::row& r : t.exec("SELECT t.id, t.account_id, t.title, t.message, t.reply, a.nick FROM tickets t "
                                       "JOIN accounts a ON a.id = t.account_id "
                                       "WHERE t.closed = 0 AND t.reply = '' ORDER BY t.id"))
        out.push_back(ReadTicket(r));
      return out;
    });
  }

  // Answering again replaces the earlier reply as long as the ticket is open. RETURNING supplies
  // the owner's id, which goes into the staff log as the target.
  StoreResult AnswerTicket(std::int64_t actor, std::int64_t ticketId, const std::string& reply,
                           std::int64_t now) override {
    return Write([&](Txn& t) {
      pqxx::result r = t.exec_params("UPDATE tickets SET reply = $1 WHERE id = $2 AND closed = 0 RETURNING account_id",
                                     reply, ticketId);
      if (r.empty()) return StoreResult{Outcome::NotFound};
      Record(t, actor, "answer", r[0][0].as<std::int64_t>(), "ticket " + std::to_string(ticketId), now);
      return StoreResult{};
    });
  }

  // The account id in the condition keeps players from closing each other's tickets. Closing one a
  // second time gives NotFound.
  StoreResult CloseTicket(std::int64_t accountId, std::int64_t ticketId) override {
    return Write([&](Txn& t) {
      return Affected(t.exec_params("UPDATE tickets SET closed = 1 WHERE id = $1 AND account_id = $2 AND closed = 0",
                                    ticketId, accountId));
    });
  }

  // Adds this server's new hits to the shared counters and returns the totals over all servers.
  // With 7 stored and 5 brought, the row and the answer become 12. The hits have to be increments
  // since the last call, because sending a running total again would count it twice.
  std::unordered_map<std::string, std::int64_t> SyncRateCounters(
      std::int64_t window, const std::vector<std::pair<std::string, std::int64_t>>& hits) override {
    std::unordered_map<std::string, std::int64_t> totals;
    StoreResult r = Write([&](Txn& t) {
      totals.clear();
      // Older windows are dropped on the way, so the table holds little more than the current one.
      t.exec_params("DELETE FROM rate_counters WHERE time_window < $1", window);
      for (const auto& [key, n] : hits)
        t.exec_params("INSERT INTO rate_counters(key, time_window, hits) VALUES($1, $2, $3) "
                      "ON CONFLICT(key, time_window) DO UPDATE SET hits = rate_counters.hits + excluded.hits",
                      key, window, n);
      // Reads the whole window, so the map can hold keys that only other servers have seen.
      for (const pqxx::row& row : t.exec_params("SELECT key, hits FROM rate_counters WHERE time_window = $1", window))
        totals[row[0].as<std::string>()] = row[1].as<std::int64_t>();
      return StoreResult{};
    });
    // The return type has no place for an outcome, so a failed write is raised as an exception, as
    // Read does.
    if (!r.ok()) throw StoreUnavailable(r.detail.empty() ? "rate counters" : r.detail);
    return totals;
  }

  // Reads the queue in the order it was filled and removes nothing from it.
  std::vector<Mail> Outbox() override {
    return Read<std::vector<Mail>>([&](Txn& t) {
      std::vector<Mail> out;
      for (const pqxx::row& r : t.exec("SELECT recipient, subject, body FROM outbox ORDER BY id"))
        out.push_back({r[0].as<std::string>(), r[1].as<std::string>(), r[2].as<std::string>()});
      return out;
    });
  }

 private:
  // A connection from the pool for one unit; one that broke is not returned.
  class Lease {
   public:
    explicit Lease(PostgresStore& s) : s_(s), c_(s.Acquire()) {}
    ~Lease() {
      // A broken connection is simply destroyed, and a later Acquire() opens a new one in its
      // place.
      if (c_ && c_->is_open()) s_.Release(std::move(c_));
    }
    pqxx::connection& operator*() { return *c_; }

   private:
    PostgresStore& s_;
    std::unique_ptr<pqxx::connection> c_;
  };

  // Does not wait for a connection: with none idle it opens another, so the pool grows to as many
  // as were in use at once. The new one is opened after the lock is gone, so a slow connect does
  // not hold up the other threads.
  std::unique_ptr<pqxx::connection> Acquire() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto c = std::move(free_.back());
        free_.pop_back();
        return c;
      }
    }
    return std::make_unique<pqxx::connection>(conninfo_);
  }
  void Release(std::unique_ptr<pqxx::connection> c) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(c));
  }

  // Takes the caller's transaction, so the mail is queued only if the change it tells of is
  // committed.
  static void QueueMail(Txn& t, const Mail& m) {
    t.exec_params("INSERT INTO outbox(recipient, subject, body) VALUES($1, $2, $3)", m.to, m.subject, m.body);
  }
  // Runs inside the transaction of the action it logs, so neither is stored without the other. The
  // target id is written as text, as the column asks.
  static void Record(Txn& t, std::int64_t actor, const char* action, std::int64_t target, const std::string& detail,
                     std::int64_t now) {
    t.exec_params("INSERT INTO staff_actions(actor_id, action, target, detail, at) VALUES($1, $2, $3, $4, $5)", actor,
                  std::string(action), std::to_string(target), detail, now);
  }

  // One transaction (READ COMMITTED), committed only when the unit
  // succeeds; a constraint failure is a Conflict, anything else Transient.
  template <class F>
  StoreResult Write(F&& body) {
    try {
      // The lease has to come before the transaction: locals are destroyed in reverse order, so
      // the transaction is over before the connection returns to the pool. It sits inside the try
      // so that a failed connect also ends as Transient.
      Lease lease(*this);
      Txn t(*lease);
      StoreResult r = body(t);
      // Leaving without a commit undoes what the body already did. Unban relies on this when it
      // deletes the ban first and then finds no account.
      if (r.outcome == Outcome::Ok) t.commit();
      return r;  // otherwise the transaction aborts as it goes
    } catch (const pqxx::integrity_constraint_violation& e) {
      // This handler has to stay ahead of the general one, which would otherwise report a taken
      // name as Transient.
      return StoreResult{Outcome::Conflict, PostgresConflictColumn(e.what())};
    } catch (const std::exception& e) {
      return StoreResult{Outcome::Transient, e.what()};
    }
  }

  // For lookups only: the transaction is never committed, so a statement that changes data would
  // be lost here. Failures are thrown, so that an empty answer means "not there" and never "could
  // not ask".
  template <class T, class F>
  T Read(F&& body) {
    try {
      Lease lease(*this);
      pqxx::work t(*lease);
      return body(t);
    } catch (const std::exception& e) {
      throw StoreUnavailable(e.what());
    }
  }

  std::string conninfo_;
  std::mutex mu_;
  // Idle connections only; a leased one belongs to its Lease until it is released. Access needs
  // mu_, except in the constructor, where no other thread knows the object yet.
  std::vector<std::unique_ptr<pqxx::connection>> free_;
};

}  // namespace

// The caller owns the store. Errors from the first connection or the schema pass through as
// exceptions, which main() turns into a failed start.
std::unique_ptr<AccountStore> OpenPostgresStore(const PostgresOptions& options) {
  return std::make_unique<PostgresStore>(options);
}

}  // namespace Kelt::AccountServer

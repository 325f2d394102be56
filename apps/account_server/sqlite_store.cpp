/*
 * Stores accounts, sessions, bans, tickets, rate counters and outgoing mail in an SQLite database
 * behind the AccountStore interface. Reads run on the caller's thread over a connection borrowed
 * from a pool. Writes are queued to one committer thread, which runs those waiting in a shared
 * transaction and wakes their callers once the outcome is settled. A write body that returns
 * anything but Ok, or throws Failure, is rolled back, so bodies may change rows first and refuse
 * later. A body can be run a second time after a failed batch, so it must not leave effects
 * outside the database that a rerun would double.
 */
#include <pthread.h>
#include <sqlite3.h>

#include <climits>
#include <csignal>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "account_store.h"

namespace Kelt::AccountServer {
namespace {

// Runs at each open; IF NOT EXISTS means that editing a column here does not alter a table that
// already exists. Several rules rest on these constraints: names and nicks are unique regardless
// of ASCII case, counters and coins cannot go negative, status stays within 0 to 3, an account has
// at most one reset key, and the partial index tickets_one_open allows it one open ticket while
// closed ones pile up freely.
const char* kSqliteSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  nick TEXT NOT NULL COLLATE NOCASE UNIQUE,
  email TEXT COLLATE NOCASE,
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
  last_login INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS account_values (
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  key TEXT NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (account_id, key)
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);
CREATE TABLE IF NOT EXISTS remember_tokens (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS remember_tokens_account ON remember_tokens(account_id);
CREATE TABLE IF NOT EXISTS verifications (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id)
);
CREATE TABLE IF NOT EXISTS reset_keys (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id),
  key_hash TEXT NOT NULL,
  expires INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS bans (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id),
  reason TEXT NOT NULL,
  ip TEXT NOT NULL,
  banned_by TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS staff_actions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  actor_id INTEGER NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  detail TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tickets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  title TEXT NOT NULL,
  message TEXT NOT NULL,
  reply TEXT NOT NULL DEFAULT '',
  closed INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS tickets_one_open ON tickets(account_id) WHERE closed = 0;
CREATE TABLE IF NOT EXISTS rate_counters (
  key TEXT NOT NULL,
  window INTEGER NOT NULL,
  hits INTEGER NOT NULL,
  PRIMARY KEY (key, window)
);
CREATE TABLE IF NOT EXISTS match_results (
  match_key TEXT NOT NULL,
  account_id INTEGER NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (match_key, account_id)
);
CREATE INDEX IF NOT EXISTS match_results_at ON match_results(at);
CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  recipient TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL
);
)SQL";

// Carries SQLite's result code next to the message, so that Failed can tell a broken constraint
// from a passing storage problem.
struct Failure : std::runtime_error {
  int code;
  Failure(int c, const std::string& what) : std::runtime_error(what), code(c) {}
};

// One database handle with its prepared statements. It does no locking of its own and must be used
// by one thread at a time, which the pool's leases and the committer's private connection ensure.
class Connection {
 public:
  explicit Connection(const std::string& path) {
    // NOMUTEX drops SQLite's per-connection lock, which is why two threads may not share a
    // Connection.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      // A failed open can still leave a handle that needs closing, and the destructor does not run
      // when the constructor throws. The message is copied beforehand because it belongs to the
      // handle.
      sqlite3_close(db_);
      throw std::runtime_error("cannot open database " + path + ": " + msg);
    }
    // Another connection's lock is waited for up to 5 seconds before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // FULL: an acknowledged write survives a power cut, not only a crash.
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
  }
  ~Connection() {
    // Statements have to be finalized before the close; sqlite3_close refuses to close a
    // connection that still has some.
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      std::string msg = err ? err : "";
      sqlite3_free(err);
      throw Failure(rc, msg);
    }
  }
  // One statement without results, prepared once: transaction control runs
  // around every write, and parsing it each time costs about what the write does.
  void Run(const char* sql) {
    sqlite3_stmt* st = Prepare(sql);
    int rc = sqlite3_step(st);
    // One step is enough since no result is read; a statement that offers a row counts as
    // successful too.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      // Copied before the reset, because the text belongs to the connection and later calls on it
      // may replace it.
      std::string msg = sqlite3_errmsg(db_);
      sqlite3_reset(st);
      throw Failure(rc, msg);
    }
    sqlite3_reset(st);
  }
  // Hands out the cached statement for this SQL, compiling it on first use. The same SQL on the
  // same connection shares one statement, so two live Stmt objects must not use it at once: the
  // second would reset the first in the middle of its rows.
  sqlite3_stmt* Prepare(const char* sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
      // A reset rewinds the statement but keeps its bound values, hence the separate clearing;
      // otherwise a parameter left unbound would carry over the last caller's value.
      sqlite3_reset(it->second);
      sqlite3_clear_bindings(it->second);
      return it->second;
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) throw Failure(rc, sqlite3_errmsg(db_));
    cache_[sql] = st;
    return st;
  }
  // Counts the rows of the latest INSERT, UPDATE or DELETE, so it has to be read before the next
  // one runs. A row that matched counts even if its values stayed the same.
  int Changes() const { return sqlite3_changes(db_); }
  // Any later insert on this connection replaces the value, a queued mail's included, so take it
  // straight after the insert it is meant for.
  std::int64_t LastId() const { return sqlite3_last_insert_rowid(db_); }
  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  // Keyed by the address of the SQL, not by its text. Callers must pass string literals or static
  // strings; the address of a temporary could be reused by other text and would then find the
  // wrong statement.
  std::map<const char*, sqlite3_stmt*> cache_;
};

// A bound statement; values are always bound, never spliced into SQL.
class Stmt {
 public:
  Stmt(Connection& c, const char* sql) : c_(c), st_(c.Prepare(sql)) {}
  // Resetting ends the statement's hold on the database. A SELECT left on its first row would
  // otherwise keep a read transaction open while its connection waits in the pool.
  ~Stmt() { sqlite3_reset(st_); }
  Stmt& Bind(const std::string& v) {
    // Parameters are numbered from 1 in the order of the Bind calls, which must follow the
    // question marks in the SQL. SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such
    // as a std::to_string result may be bound.
    sqlite3_bind_text(st_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(const char* v) { return Bind(std::string(v)); }
  Stmt& Bind(std::int64_t v) {
    sqlite3_bind_int64(st_, ++n_, v);
    return *this;
  }
  Stmt& Bind(int v) { return Bind(static_cast<std::int64_t>(v)); }
  // NULLs do not collide in a unique index while two empty strings would, so many accounts can go
  // without an email even when emails must be unique.
  Stmt& BindNullIfEmpty(const std::string& v) {
    if (v.empty()) {
      sqlite3_bind_null(st_, ++n_);
      return *this;
    }
    return Bind(v);
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Failure(rc, sqlite3_errmsg(c_.raw()));
  }
  // Steps to the end and drops rows that come back. Failures surface as exceptions from Step.
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
  std::string Text(int col) const {
    // The text is fetched before its length, so that the length is that of the converted text. SQL
    // NULL becomes an empty string.
    auto p = sqlite3_column_text(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st_, col)))
             : std::string();
  }

 private:
  Connection& c_;
  sqlite3_stmt* st_;
  int n_ = 0;
};

// The low byte is the primary code, so extended codes match too: 2067, a unique violation, is 8 *
// 256 + 19, and 19 is SQLITE_CONSTRAINT.
bool IsConstraint(int code) { return (code & 0xFF) == SQLITE_CONSTRAINT; }

// Finds the column in SQLite's message, such as "UNIQUE constraint failed: accounts.nick", which
// gives "nick". Violations that name none of the three columns, those of other tables or of
// foreign keys among them, give the general "unique".
std::string SqliteConflictColumn(const std::string& msg) {
  for (const char* col : {"nick", "email", "name"})
    if (msg.find(std::string("accounts.") + col) != std::string::npos) return col;
  return "unique";
}

// The order here is matched by number in ReadAccount, so a column added or moved must change in
// both. The subquery refers to accounts.id, which means the surrounding query has to select from
// accounts without an alias.
constexpr const char* kSqliteAccountColumns =
    "id, name, nick, COALESCE(email,''), kills, deaths, score, play_time, coins, status, active, ip, friends, "
    "purchases, password_hash, last_login, "
    "COALESCE((SELECT data FROM account_values v WHERE v.account_id = accounts.id AND v.key = 'meta'), '')";

// Reads the current row, so Step must have returned true just before. Index 16 is the "meta" value
// from account_values, empty if the account has none.
Account ReadAccount(const Stmt& s) {
  Account a;
  a.id = s.Int(0);
  a.name = s.Text(1);
  a.nick = s.Text(2);
  a.email = s.Text(3);
  a.kills = static_cast<int>(s.Int(4));
  a.deaths = static_cast<int>(s.Int(5));
  a.score = static_cast<int>(s.Int(6));
  a.playTime = static_cast<int>(s.Int(7));
  a.coins = static_cast<int>(s.Int(8));
  a.status = static_cast<int>(s.Int(9));
  a.active = s.Int(10) != 0;
  a.ip = s.Text(11);
  a.friends = s.Text(12);
  a.purchases = s.Text(13);
  a.passwordHash = s.Text(14);
  a.lastLogin = s.Int(15);
  a.meta = s.Text(16);
  return a;
}

class SqliteStore final : public AccountStore {
 public:
  explicit SqliteStore(const SqliteOptions& o) : path_(o.path) {
    auto c = std::make_unique<Connection>(path_);
    c->Exec(kSqliteSchema);
    // Applied again at each open, so a changed option takes effect at the next start. Turning it
    // on fails, and the constructor throws, if stored accounts already share an email.
    if (o.uniqueEmails)
      c->Exec("CREATE UNIQUE INDEX IF NOT EXISTS accounts_email ON accounts(email);");
    else
      c->Exec("DROP INDEX IF EXISTS accounts_email;");
    // The connection that created the schema becomes the first one in the read pool.
    free_.push_back(std::move(c));
    // The committer's connection is opened here, on the constructing thread, so that a failure to
    // open is thrown to the caller and not inside the new thread.
    committer_ = std::thread([this, c = std::make_unique<Connection>(path_)]() mutable { CommitLoop(*c); });
  }
  // Writes already queued are still carried out, since the committer leaves its loop only with an
  // empty queue. The store's users must have stopped calling it by now.
  ~SqliteStore() override {
    {
      // The flag is set under the lock the committer waits with; set outside it, the change could
      // fall between its check and its sleep and the wake-up would be lost.
      std::lock_guard lock(writeMu_);
      stopping_ = true;
    }
    writeCv_.notify_one();
    committer_.join();
  }
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // ---- accounts
  StoreResult CreateAccount(const NewAccount& a) override {
    // Account, verification token and mail are stored together or not at all. A name, nick or
    // unique email already in use comes back as Conflict with that column in the detail.
    return Write([&](Connection& c) {
      Stmt(c, "INSERT INTO accounts(name, nick, email, password_hash, coins, active, ip, created) "
              "VALUES(?,?,?,?,?,?,?,?)")
          .Bind(a.name).Bind(a.nick).BindNullIfEmpty(a.email).Bind(a.passwordHash).Bind(a.coins)
          .Bind(a.active ? 1 : 0).Bind(a.ip).Bind(a.now).Run();
      // Read before the inserts below, which would replace it with their own row ids.
      std::int64_t id = c.LastId();
      if (!a.verifyTokenHash.empty())
        Stmt(c, "INSERT INTO verifications(token_hash, account_id) VALUES(?,?)").Bind(a.verifyTokenHash).Bind(id).Run();
      if (a.mail) QueueMail(c, *a.mail);
      return StoreResult{Outcome::Ok, {}, id};
    });
  }

  std::optional<Account> FindByName(const std::string& name) override {
    return Read<std::optional<Account>>([&](Connection& c) -> std::optional<Account> {
      // Static because the statement cache goes by address: the string has to stay where it is for
      // as long as the connections live.
      static const std::string sql = std::string("SELECT ") + kSqliteAccountColumns + " FROM accounts WHERE name = ?";
      Stmt s(c, sql.c_str());
      s.Bind(name);
      if (!s.Step()) return std::nullopt;
      return ReadAccount(s);
    });
  }

  std::optional<Account> FindById(std::int64_t id) override {
    return Read<std::optional<Account>>([&](Connection& c) -> std::optional<Account> {
      static const std::string sql = std::string("SELECT ") + kSqliteAccountColumns + " FROM accounts WHERE id = ?";
      Stmt s(c, sql.c_str());
      s.Bind(id);
      if (!s.Step()) return std::nullopt;
      return ReadAccount(s);
    });
  }

  StoreResult Verify(const std::string& tokenHash) override {
    return Write([&](Connection& c) {
      // Deleting the token is also the check for it: the row returned names the account, and a
      // second use of the same token finds nothing.
      Stmt s(c, "DELETE FROM verifications WHERE token_hash = ? RETURNING account_id");
      s.Bind(tokenHash);
      if (!s.Step()) return StoreResult{Outcome::NotFound};
      std::int64_t id = s.Int(0);
      // Steps past the returned row, so the delete has finished before the update starts.
      s.Run();
      Stmt(c, "UPDATE accounts SET active = 1 WHERE id = ?").Bind(id).Run();
      return StoreResult{Outcome::Ok, {}, id};
    });
  }

  StoreResult GrantAdmin(const std::string& name) override {
    return Write([&](Connection& c) {
      Stmt(c, "UPDATE accounts SET status = 1, active = 1 WHERE name = ?").Bind(name).Run();
      return Affected(c);
    });
  }

  // ---- sessions
  StoreResult CreateSession(std::int64_t accountId, const std::string& tokenHash, std::int64_t now,
                            std::int64_t expires, const std::string& ip) override {
    // Clears out this account's expired sessions on each sign-in. An unknown account id breaks the
    // foreign key and is answered as Conflict.
    return Write([&](Connection& c) {
      Stmt(c, "DELETE FROM sessions WHERE account_id = ? AND expires <= ?").Bind(accountId).Bind(now).Run();
      Stmt(c, "INSERT INTO sessions(token_hash, account_id, created, expires) VALUES(?,?,?,?)")
          .Bind(tokenHash).Bind(accountId).Bind(now).Bind(expires).Run();
      Stmt(c, "UPDATE accounts SET last_login = ?, ip = ? WHERE id = ?").Bind(now).Bind(ip).Bind(accountId).Run();
      return StoreResult{};
    });
  }

  std::optional<Session> FindSession(const std::string& tokenHash, std::int64_t now) override {
    return Read<std::optional<Session>>([&](Connection& c) -> std::optional<Session> {
      // The status is read from the account at each lookup and not stored with the session, so a
      // ban or a new role shows at the next request. A session expiring at 100 is found at 99 and
      // no longer at 100.
      Stmt s(c, "SELECT s.account_id, a.status FROM sessions s JOIN accounts a ON a.id = s.account_id "
                "WHERE s.token_hash = ? AND s.expires > ?");
      s.Bind(tokenHash).Bind(now);
      if (!s.Step()) return std::nullopt;
      return Session{s.Int(0), static_cast<int>(s.Int(1))};
    });
  }

  // ---- account changes
  StoreResult SetStats(std::int64_t id, int kills, int deaths, int score) override {
    // Overwrites the numbers instead of adding to them. Status 3 is a banned account: the filter
    // makes it match no row, so the caller gets NotFound, just as for an unknown id. The setters
    // below that carry the same filter behave alike.
    return Write([&](Connection& c) {
      Stmt(c, "UPDATE accounts SET kills = ?, deaths = ?, score = ? WHERE id = ? AND status <> 3")
          .Bind(kills).Bind(deaths).Bind(score).Bind(id).Run();
      return Affected(c);
    });
  }

  StoreResult AddMatchResult(const std::string& matchKey, const MatchResult& r, std::int64_t now) override {
    return Write([&](Connection& c) {
      // Records are kept for 24 hours, 86,400 seconds, which is also how long a repeated match key
      // is recognised.
      Stmt(c, "DELETE FROM match_results WHERE at < ?").Bind(now - 24 * 3600).Run();
      Stmt(c, "INSERT INTO match_results(match_key, account_id, at) VALUES(?,?,?) ON CONFLICT DO NOTHING")
          .Bind(matchKey).Bind(r.accountId).Bind(now).Run();
      // The insert changed no row, so this account's result for the match was counted before;
      // leaving here keeps it from being added twice.
      if (c.Changes() != 1) return StoreResult{Outcome::Conflict};
      // SQLite adds in 64 bits and the sum is capped at the largest int, since ReadAccount casts
      // these columns to int: 2147483600 + 100 is stored as 2147483647.
      Stmt(c, "UPDATE accounts SET kills = MIN(kills + ?, 2147483647), deaths = MIN(deaths + ?, 2147483647), "
              "score = MIN(score + ?, 2147483647), play_time = MIN(play_time + ?, 2147483647), "
              "coins = MIN(coins + ?, 2147483647) WHERE id = ? AND status <> 3")
          .Bind(r.kills).Bind(r.deaths).Bind(r.score).Bind(r.playTime).Bind(r.coins).Bind(r.accountId).Run();
      return Affected(c);  // NotFound rolls the record back too
    });
  }

  StoreResult AddPlayTime(std::int64_t id, int seconds) override {
    return Write([&](Connection& c) {
      Stmt(c, "UPDATE accounts SET play_time = MIN(play_time + ?, 2147483647) WHERE id = ? AND status <> 3")
          .Bind(seconds).Bind(id).Run();
      return Affected(c);
    });
  }

  StoreResult SetNick(std::int64_t id, const std::string& nick) override {
    return Write([&](Connection& c) {
      // A nick held by another account, in whatever ASCII case, breaks the unique constraint and
      // returns Conflict with "nick". Changing the case of one's own nick works.
      Stmt(c, "UPDATE accounts SET nick = ? WHERE id = ? AND status <> 3").Bind(nick).Bind(id).Run();
      return Affected(c);
    });
  }

  StoreResult SetFriends(std::int64_t id, const std::string& line) override {
    return Write([&](Connection& c) {
      Stmt(c, "UPDATE accounts SET friends = ? WHERE id = ? AND status <> 3").Bind(line).Bind(id).Run();
      return Affected(c);
    });
  }

  StoreResult SetCoins(std::int64_t id, int coins) override {
    return Write([&](Connection& c) {
      Stmt(c, "UPDATE accounts SET coins = ? WHERE id = ? AND status <> 3").Bind(coins).Bind(id).Run();
      return Affected(c);
    });
  }

  StoreResult SetValue(std::int64_t id, const std::string& key, const std::string& data) override {
    return Write([&](Connection& c) {
      // Selecting from accounts makes a missing or banned account yield no row to insert, hence
      // NotFound. An existing key has its data replaced, which counts as one changed row.
      Stmt(c, "INSERT INTO account_values(account_id, key, data) SELECT id, ?, ? FROM accounts "
              "WHERE id = ? AND status <> 3 "
              "ON CONFLICT(account_id, key) DO UPDATE SET data = excluded.data")
          .Bind(key).Bind(data).Bind(id).Run();
      return Affected(c);
    });
  }

  std::optional<std::string> GetValue(std::int64_t id, const std::string& key) override {
    return Read<std::optional<std::string>>([&](Connection& c) -> std::optional<std::string> {
      Stmt s(c, "SELECT data FROM account_values WHERE account_id = ? AND key = ?");
      s.Bind(id).Bind(key);
      // A key that was not stored gives nullopt, which differs from a key stored with empty text.
      if (!s.Step()) return std::nullopt;
      return s.Text(0);
    });
  }

  StoreResult Purchase(std::int64_t id, const std::string& expectedLine, const std::string& newLine,
                       int price) override {
    return Write([&](Connection& c) {
      // Check and payment are one statement. The purchase line must still be the one the caller
      // read, so of two purchases based on the same line the second is refused once the first has
      // changed it. With 700 coins and a price of 500, 200 remain; with 400 nothing changes.
      Stmt(c, "UPDATE accounts SET coins = coins - ?, purchases = ? "
              "WHERE id = ? AND purchases = ? AND coins >= ? AND status <> 3")
          .Bind(price).Bind(newLine).Bind(id).Bind(expectedLine).Bind(price).Run();
      return c.Changes() == 1 ? StoreResult{} : StoreResult{Outcome::Refused};
    });
  }

  StoreResult SetPassword(std::int64_t id, const std::string& expectedOldHash, const std::string& newHash,
                          const std::string& keepSessionHash) override {
    return Write([&](Connection& c) {
      // Succeeds only while the stored hash is still the one the caller checked the old password
      // against. An unknown id gives Conflict as well.
      Stmt(c, "UPDATE accounts SET password_hash = ? WHERE id = ? AND password_hash = ?")
          .Bind(newHash).Bind(id).Bind(expectedOldHash).Run();
      if (c.Changes() != 1) return StoreResult{Outcome::Conflict};
      // Signs the account out everywhere but in the session passed in, and the remember tokens
      // below go too, so that holders of the old password do not stay signed in.
      Stmt(c, "DELETE FROM sessions WHERE account_id = ? AND token_hash <> ?").Bind(id).Bind(keepSessionHash).Run();
      Stmt(c, "DELETE FROM remember_tokens WHERE account_id = ?").Bind(id).Run();
      return StoreResult{};
    });
  }

  // ---- password reset
  StoreResult StoreResetKey(std::int64_t id, const std::string& keyHash, std::int64_t expires,
                            const Mail& mail) override {
    return Write([&](Connection& c) {
      // A new key replaces the account's previous one, which stops working, and clears the used
      // mark. The mail is queued in the same transaction, so it cannot go out for a key that was
      // not stored.
      Stmt(c, "INSERT INTO reset_keys(account_id, key_hash, expires, used) VALUES(?,?,?,0) "
              "ON CONFLICT(account_id) DO UPDATE SET key_hash = excluded.key_hash, expires = excluded.expires, used = 0")
          .Bind(id).Bind(keyHash).Bind(expires).Run();
      QueueMail(c, mail);
      return StoreResult{};
    });
  }

  StoreResult ConsumeResetKey(std::int64_t id, const std::string& keyHash, std::int64_t now,
                              const std::string& newPasswordHash) override {
    return Write([&](Connection& c) {
      // Marking the key as used is the test itself: it must match, be unused and not have expired.
      // Should a later step fail, the mark is rolled back with the rest and the key still works.
      Stmt(c, "UPDATE reset_keys SET used = 1 WHERE account_id = ? AND key_hash = ? AND used = 0 AND expires > ?")
          .Bind(id).Bind(keyHash).Bind(now).Run();
      if (c.Changes() != 1) return StoreResult{Outcome::Refused};
      Stmt(c, "UPDATE accounts SET password_hash = ? WHERE id = ?").Bind(newPasswordHash).Bind(id).Run();
      // Unlike SetPassword, a reset has no session of its own to spare, so they all end.
      Stmt(c, "DELETE FROM sessions WHERE account_id = ?").Bind(id).Run();
      Stmt(c, "DELETE FROM remember_tokens WHERE account_id = ?").Bind(id).Run();
      return StoreResult{};
    });
  }

  // ---- remembered sign-ins
  StoreResult CreateRememberToken(std::int64_t accountId, const std::string& tokenHash, std::int64_t now,
                                  std::int64_t expires) override {
    return Write([&](Connection& c) {
      Stmt(c, "DELETE FROM remember_tokens WHERE account_id = ? AND expires <= ?").Bind(accountId).Bind(now).Run();
      Stmt(c, "INSERT INTO remember_tokens(token_hash, account_id, expires) VALUES(?,?,?)")
          .Bind(tokenHash).Bind(accountId).Bind(expires).Run();
      return StoreResult{};
    });
  }

  StoreResult TakeRememberToken(std::int64_t accountId, const std::string& tokenHash, std::int64_t now) override {
    return Write([&](Connection& c) {
      // A token works once, as taking it deletes it. When two requests bring the same token, the
      // delete changes a row for just one of them.
      Stmt(c, "DELETE FROM remember_tokens WHERE token_hash = ? AND account_id = ? AND expires > ?")
          .Bind(tokenHash).Bind(accountId).Bind(now).Run();
      return c.Changes() == 1 ? StoreResult{} : StoreResult{Outcome::NotFound};
    });
  }

  // ---- staff
  StoreResult Ban(std::int64_t actor, std::int64_t target, const std::string& reason, const std::string& bannedBy,
                  std::int64_t now) override {
    return Write([&](Connection& c) {
      // Copies the address last stored for the account into the ban. Banning someone again updates
      // the existing entry with the new reason, author and time.
      Stmt(c, "INSERT INTO bans(account_id, reason, ip, banned_by, created) SELECT id, ?, ip, ?, ? FROM accounts "
              "WHERE id = ? ON CONFLICT(account_id) DO UPDATE SET reason = excluded.reason, ip = excluded.ip, "
              "banned_by = excluded.banned_by, created = excluded.created")
          .Bind(reason).Bind(bannedBy).Bind(now).Bind(target).Run();
      if (c.Changes() != 1) return StoreResult{Outcome::NotFound};
      // The status is what the filters and IsBanned look at, whereas the bans row holds the
      // details for BanList; the two are changed together here.
      Stmt(c, "UPDATE accounts SET status = 3 WHERE id = ?").Bind(target).Run();
      Record(c, actor, "ban", target, reason, now);
      return StoreResult{};
    });
  }

  StoreResult Unban(std::int64_t actor, std::int64_t target, std::int64_t now) override {
    return Write([&](Connection& c) {
      Stmt(c, "DELETE FROM bans WHERE account_id = ?").Bind(target).Run();
      // Comes after the delete so that the Changes check below refers to the account itself. The
      // status becomes 0 whatever it was before the ban, so an earlier role is not brought back.
      Stmt(c, "UPDATE accounts SET status = 0 WHERE id = ?").Bind(target).Run();
      if (c.Changes() != 1) return StoreResult{Outcome::NotFound};
      Record(c, actor, "unban", target, "", now);
      return StoreResult{};
    });
  }

  StoreResult SetStatus(std::int64_t actor, std::int64_t target, int status, std::int64_t now) override {
    return Write([&](Connection& c) {
      // A status outside 0 to 3 fails the table's CHECK and is returned as Conflict.
      Stmt(c, "UPDATE accounts SET status = ? WHERE id = ?").Bind(status).Bind(target).Run();
      if (c.Changes() != 1) return StoreResult{Outcome::NotFound};
      if (status != Banned) Stmt(c, "DELETE FROM bans WHERE account_id = ?").Bind(target).Run();
      Record(c, actor, "status", target, std::to_string(status), now);
      return StoreResult{};
    });
  }

  std::vector<BanEntry> BanList() override {
    return Read<std::vector<BanEntry>>([&](Connection& c) {
      std::vector<BanEntry> out;
      Stmt s(c, "SELECT a.name, b.reason, b.ip, b.banned_by FROM bans b JOIN accounts a ON a.id = b.account_id "
                "ORDER BY b.created, a.id");
      while (s.Step()) out.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3)});
      return out;
    });
  }

  bool IsBanned(const std::string& name) override {
    return Read<bool>([&](Connection& c) {
      Stmt s(c, "SELECT 1 FROM accounts WHERE name = ? AND status = 3");
      s.Bind(name);
      // An unknown name gives false, the same as an account that is not banned.
      return s.Step();
    });
  }

  std::int64_t StaffActionCount(std::int64_t actor) override {
    return Read<std::int64_t>([&](Connection& c) {
      Stmt s(c, "SELECT COUNT(*) FROM staff_actions WHERE actor_id = ?");
      s.Bind(actor);
      // COUNT yields one row even if nothing matches, so the result of Step needs no check.
      s.Step();
      return s.Int(0);
    });
  }

  Totals CountTotals(std::int64_t recentSince) override {
    return Read<Totals>([&](Connection& c) {
      // A comparison is 1 or 0 in SQLite, so summing it counts the matches: logins at 500 and 900
      // with recentSince 600 give 1. COALESCE covers the empty table, where SUM is NULL.
      Stmt s(c, "SELECT COUNT(*), COALESCE(SUM(last_login >= ?), 0), COALESCE(SUM(status = 3), 0), "
                "COALESCE(SUM(play_time), 0) FROM accounts");
      s.Bind(recentSince);
      s.Step();
      return Totals{s.Int(0), s.Int(1), s.Int(2), s.Int(3)};
    });
  }

  std::vector<Account> Ranking(int limit) override {
    return Read<std::vector<Account>>([&](Connection& c) {
      // Ends the ordering with the id, so accounts level on score and kills keep the same places
      // from one call to the next.
      static const std::string sql = std::string("SELECT ") + kSqliteAccountColumns +
                                     " FROM accounts WHERE status <> 3 AND active = 1 "
                                     "ORDER BY score DESC, kills DESC, id ASC LIMIT ?";
      Stmt s(c, sql.c_str());
      s.Bind(limit);
      std::vector<Account> out;
      while (s.Step()) out.push_back(ReadAccount(s));
      return out;
    });
  }

  // ---- support
  StoreResult CreateTicket(std::int64_t accountId, const std::string& title, const std::string& message,
                           std::int64_t now) override {
    return Write([&](Connection& c) {
      // With a ticket still open, the partial unique index rejects a second one and the caller
      // gets Conflict.
      Stmt(c, "INSERT INTO tickets(account_id, title, message, created) VALUES(?,?,?,?)")
          .Bind(accountId).Bind(title).Bind(message).Bind(now).Run();
      return StoreResult{Outcome::Ok, {}, c.LastId()};
    });
  }

  std::optional<Ticket> OpenTicketOf(std::int64_t accountId) override {
    return Read<std::optional<Ticket>>([&](Connection& c) -> std::optional<Ticket> {
      Stmt s(c, "SELECT t.id, t.account_id, t.title, t.message, t.reply, a.nick FROM tickets t "
                "JOIN accounts a ON a.id = t.account_id WHERE t.account_id = ? AND t.closed = 0");
      s.Bind(accountId);
      // One step is enough, because the index permits a single open ticket per account.
      if (!s.Step()) return std::nullopt;
      return Ticket{s.Int(0), s.Int(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5)};
    });
  }

  std::vector<Ticket> UnansweredTickets() override {
    return Read<std::vector<Ticket>>([&](Connection& c) {
      // An empty reply is what marks a ticket as unanswered, so answering with empty text would
      // leave it in this list.
      Stmt s(c, "SELECT t.id, t.account_id, t.title, t.message, t.reply, a.nick FROM tickets t "
                "JOIN accounts a ON a.id = t.account_id WHERE t.closed = 0 AND t.reply = '' ORDER BY t.id");
      std::vector<Ticket> out;
      while (s.Step()) out.push_back({s.Int(0), s.Int(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5)});
      return out;
    });
  }

  StoreResult AnswerTicket(std::int64_t actor, std::int64_t ticketId, const std::string& reply,
                           std::int64_t now) override {
    return Write([&](Connection& c) {
      // Answering again replaces the earlier reply for as long as the ticket is open.
      Stmt(c, "UPDATE tickets SET reply = ? WHERE id = ? AND closed = 0").Bind(reply).Bind(ticketId).Run();
      if (c.Changes() != 1) return StoreResult{Outcome::NotFound};
      // The log's target is the account that wrote the ticket. The row must exist, having just
      // been updated in this transaction.
      Stmt s(c, "SELECT account_id FROM tickets WHERE id = ?");
      s.Bind(ticketId);
      s.Step();
      Record(c, actor, "answer", s.Int(0), "ticket " + std::to_string(ticketId), now);
      return StoreResult{};
    });
  }

  StoreResult CloseTicket(std::int64_t accountId, std::int64_t ticketId) override {
    return Write([&](Connection& c) {
      // Matching the account as well keeps one user from closing another's ticket; closing twice
      // gives NotFound.
      Stmt(c, "UPDATE tickets SET closed = 1 WHERE id = ? AND account_id = ? AND closed = 0")
          .Bind(ticketId).Bind(accountId).Run();
      return Affected(c);
    });
  }

  std::unordered_map<std::string, std::int64_t> SyncRateCounters(
      std::int64_t window, const std::vector<std::pair<std::string, std::int64_t>>& hits) override {
    std::unordered_map<std::string, std::int64_t> totals;
    StoreResult r = Write([&](Connection& c) {
      // The body may run again after a failed batch, so totals from the first attempt are dropped.
      totals.clear();
      Stmt(c, "DELETE FROM rate_counters WHERE window < ?").Bind(window).Run();
      // Adds the caller's new hits to what is stored: 40 in the table and 5 passed in make 45.
      // Other processes' hits for the same key are thus kept.
      for (const auto& [key, n] : hits)
        Stmt(c, "INSERT INTO rate_counters(key, window, hits) VALUES(?,?,?) "
                "ON CONFLICT(key, window) DO UPDATE SET hits = hits + excluded.hits")
            .Bind(key).Bind(window).Bind(n).Run();
      // Read in the transaction that added the hits, so the totals include them. Keys the caller
      // did not pass are returned as well.
      Stmt s(c, "SELECT key, hits FROM rate_counters WHERE window = ?");
      s.Bind(window);
      while (s.Step()) totals[s.Text(0)] = s.Int(1);
      return StoreResult{};
    });
    // Throwing means that none of the hits were stored, so the caller can send the same ones again
    // without counting them twice.
    if (!r.ok()) throw StoreUnavailable(r.detail.empty() ? "rate counters" : r.detail);
    return totals;
  }

  std::vector<Mail> Outbox() override {
    return Read<std::vector<Mail>>([&](Connection& c) {
      std::vector<Mail> out;
      Stmt s(c, "SELECT recipient, subject, body FROM outbox ORDER BY id");
      while (s.Step()) out.push_back({s.Text(0), s.Text(1), s.Text(2)});
      return out;
    });
  }

 private:
  // Holds a pooled connection for one scope and gives it back when that ends, also when a query
  // throws.
  class Lease {
   public:
    Lease(SqliteStore& s) : s_(s), c_(s.Acquire()) {}
    ~Lease() { s_.Release(std::move(c_)); }
    Connection& operator*() { return *c_; }

   private:
    SqliteStore& s_;
    std::unique_ptr<Connection> c_;
  };

  // Takes the connection returned last, or opens another if none is free, so a read does not wait
  // for other reads to finish.
  std::unique_ptr<Connection> Acquire() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto c = std::move(free_.back());
        free_.pop_back();
        return c;
      }
    }
    // Outside the lock, so that opening the file does not hold up threads that are returning or
    // taking a connection.
    return std::make_unique<Connection>(path_);
  }
  void Release(std::unique_ptr<Connection> c) {
    std::lock_guard lock(mu_);
    // Nothing trims the pool: it keeps as many connections as were in use at one time, until the
    // store is destroyed.
    free_.push_back(std::move(c));
  }

  // Call it directly after the statement it judges. Writing a value that was already there still
  // counts as a match and gives Ok.
  static StoreResult Affected(Connection& c) {
    return c.Changes() >= 1 ? StoreResult{} : StoreResult{Outcome::NotFound};
  }

  // To be called from within a write body, so that the mail is stored if, and only if, the change
  // it reports is.
  static void QueueMail(Connection& c, const Mail& m) {
    Stmt(c, "INSERT INTO outbox(recipient, subject, body) VALUES(?,?,?)").Bind(m.to).Bind(m.subject).Bind(m.body).Run();
  }
  // Runs in the same transaction as the action, so the log neither misses a staff change nor shows
  // one that was rolled back.
  static void Record(Connection& c, std::int64_t actor, const char* action, std::int64_t target,
                     const std::string& detail, std::int64_t now) {
    Stmt(c, "INSERT INTO staff_actions(actor_id, action, target, detail, at) VALUES(?,?,?,?,?)")
        .Bind(actor).Bind(action).Bind(std::to_string(target)).Bind(detail).Bind(now).Run();
  }

  using WriteBody = std::function<StoreResult(Connection&)>;
  // Lives on the stack of the caller blocked in Write, and the queue only points to it. The
  // committer fills in the result before setting `done` under the lock, which is what makes the
  // result visible to the caller.
  struct WriteJob {
    WriteBody body;
    StoreResult result;
    bool done = false;
    std::condition_variable answered;  // its caller alone waits on it
  };

  // Writes that arrive together share one transaction and so one disk sync
  // (synchronous=FULL makes every commit wait for the disk). Each runs under
  // its own savepoint, so one that fails is rolled back alone with its own
  // answer; every caller is answered only once the transaction holding its
  // write is durable. A constraint failure is a Conflict, a busy database
  // Transient, and nothing of a failed write stays behind.
  template <class F>
  StoreResult Write(F&& body) {
    // The body is referenced, not copied, which holds because this function does not return before
    // the job is done. Calling Write from inside a write body would hang: the committer would be
    // waiting for itself.
    WriteJob job{WriteBody(std::ref(body)), {}, false, {}};
    std::unique_lock lock(writeMu_);
    writeQueue_.push_back(&job);
    writeCv_.notify_one();
    job.answered.wait(lock, [&] { return job.done; });
    return job.result;
  }

  void CommitLoop(Connection& c) {
    // Stop signals belong to the thread that waits for them, never to this one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::vector<WriteJob*> batch;
    std::unique_lock lock(writeMu_);
    while (true) {
      // While stopping with work still queued the loop carries on, so those callers get their
      // answers.
      writeCv_.wait(lock, [&] { return stopping_ || !writeQueue_.empty(); });
      if (writeQueue_.empty()) return;  // stopping, nothing left
      // Takes the whole queue at once and leaves an empty one. Writes that arrive during this
      // commit gather there and form the next batch.
      batch.swap(writeQueue_);
      // Released during the disk work, so that callers can go on queueing.
      lock.unlock();
      RunBatch(c, batch);
      lock.lock();
      // Only this batch's callers wake (the others would only contend for
      // the lock the next batch is taken under). Notified under the lock, so
      // no job's caller can return, ending the job, while it is notified.
      for (WriteJob* j : batch) {
        j->done = true;
        j->answered.notify_one();
      }
      // Needed before the next swap, which would otherwise put pointers to finished jobs back into
      // the queue.
      batch.clear();
    }
  }

  // Runs the jobs in one transaction and sets their results. Of three writes where the second hits
  // a constraint, the first and third are committed together with one sync and the second alone
  // gets Conflict.
  static void RunBatch(Connection& c, const std::vector<WriteJob*>& batch) {
    // A lone write needs no savepoint, because its own transaction already isolates it.
    if (batch.size() == 1) {
      batch[0]->result = RunAlone(c, batch[0]->body);
      return;
    }
    try {
      // IMMEDIATE takes the write lock at the start, so a busy database shows up here, before a
      // body has run, and not halfway through.
      c.Run("BEGIN IMMEDIATE");
    } catch (const Failure& f) {
      for (WriteJob* j : batch) j->result = StoreResult{Outcome::Transient, f.what()};
      return;
    }
    bool whole = true;
    for (WriteJob* j : batch) {
      // Provisional until the commit succeeds; the reruns at the end overwrite it if the commit
      // fails.
      j->result = RunInSavepoint(c, j->body);
      // Some failures (a full disk, an I/O error) end the whole transaction.
      if (sqlite3_get_autocommit(c.raw())) {
        // Autocommit being on again means SQLite has already rolled the transaction back. The
        // remaining bodies must not run now, as their statements would each commit on their own.
        whole = false;
        break;
      }
    }
    if (whole) {
      try {
        c.Run("COMMIT");
      } catch (const Failure&) {
        whole = false;
        try {
          // A commit that failed may leave the transaction open, which would make the next BEGIN
          // fail. If SQLite has ended it already, this fails harmlessly and is ignored.
          c.Run("ROLLBACK");
        } catch (const Failure&) {
        }
      }
    }
    // Nothing of the batch stayed: each write again in its own transaction,
    // answered by its own outcome.
    if (!whole)
      for (WriteJob* j : batch) j->result = RunAlone(c, j->body);
  }

  // Sorts failures for the caller: Conflict for a broken constraint, with the column where it is
  // known, and Transient for the rest, with SQLite's message.
  static StoreResult Failed(const Failure& f) {
    if (IsConstraint(f.code)) return StoreResult{Outcome::Conflict, SqliteConflictColumn(f.what())};
    return StoreResult{Outcome::Transient, f.what()};
  }

  static StoreResult RunInSavepoint(Connection& c, const WriteBody& body) {
    try {
      c.Run("SAVEPOINT one_write");
    } catch (const Failure& f) {
      return StoreResult{Outcome::Transient, f.what()};
    }
    try {
      StoreResult r = body(c);
      // ROLLBACK TO undoes the changes but leaves the savepoint in place, so the RELEASE is needed
      // in both cases.
      if (r.outcome != Outcome::Ok) c.Run("ROLLBACK TO one_write");
      c.Run("RELEASE one_write");
      return r;
    } catch (const Failure& f) {
      // If the failure ended the whole transaction, the savepoint is gone and these fail too. That
      // is ignored here, since RunBatch detects it through the autocommit state.
      try {
        c.Run("ROLLBACK TO one_write");
        c.Run("RELEASE one_write");
      } catch (const Failure&) {
      }
      return Failed(f);
    }
  }

  // The same contract as RunInSavepoint, but with a transaction and a disk sync of its own.
  static StoreResult RunAlone(Connection& c, const WriteBody& body) {
    try {
      c.Run("BEGIN IMMEDIATE");
    } catch (const Failure& f) {
      return StoreResult{Outcome::Transient, f.what()};
    }
    try {
      StoreResult r = body(c);
      // An outcome other than Ok undoes what the body has changed so far, which is what lets
      // bodies return early without cleaning up.
      c.Run(r.outcome == Outcome::Ok ? "COMMIT" : "ROLLBACK");
      return r;
    } catch (const Failure& f) {
      try {
        c.Run("ROLLBACK");
      } catch (const Failure&) {
      }
      return Failed(f);
    }
  }

  // Runs the body on the caller's thread. The body's statements are reset when it returns, before
  // the lease hands the connection back. A failing query reaches the caller as StoreUnavailable,
  // so it cannot be taken for an empty result.
  template <class T, class F>
  T Read(F&& body) {
    Lease lease(*this);
    try {
      return body(*lease);
    } catch (const Failure& f) {
      throw StoreUnavailable(f.what());
    }
  }

  // Each connection opens this path for itself, so it has to name a file: an in-memory database
  // would be a separate, empty one per connection.
  std::string path_;
  std::mutex mu_;
  // Idle read connections, guarded by mu_. The committer's connection is not among them.
  std::vector<std::unique_ptr<Connection>> free_;
  // Group commit: callers queue their writes, the committer runs them.
  std::mutex writeMu_;
  std::condition_variable writeCv_;  // work for the committer
  // Guarded by writeMu_, as is stopping_. The jobs belong to their waiting callers.
  std::vector<WriteJob*> writeQueue_;
  bool stopping_ = false;
  std::thread committer_;  // last: starts once everything above exists
};

}  // namespace

// Throws if the database cannot be opened or its schema cannot be applied; it does not return
// null.
std::unique_ptr<AccountStore> OpenSqliteStore(const SqliteOptions& options) {
  return std::make_unique<SqliteStore>(options);
}

}  // namespace Kelt::AccountServer

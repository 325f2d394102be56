// The per-address rate limit counts in memory and saves in batches, and the
// count still holds across a restart within the window and across several
// server processes on one database.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "rate_limiter.h"
#include "server_fixture.h"

namespace kelt_test {
namespace {

using Kelt::AccountServer::RateLimiter;

struct RateLimiterTest : ::testing::Test {
  TempDir dir;
  std::unique_ptr<Kelt::AccountServer::AccountStore> store =
      Kelt::AccountServer::OpenSqliteStore({dir.File("accounts.db"), true});
  std::int64_t now = 6000;  // unix seconds: window 100 of a minute each
  std::function<std::int64_t()> clock = [this] { return now; };

  // The hits the database holds for a key now (no row: 0).
  std::int64_t Stored(const std::string& key) {
    sqlite3* db = nullptr;
    sqlite3_open(dir.File("accounts.db").c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT hits FROM rate_counters WHERE key = ?", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::int64_t hits = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return hits;
  }
};

TEST_F(RateLimiterTest, CountsPerKeyAndWindowWithoutAWritePerRequest) {
  RateLimiter limiter(*store, 3, 60, clock, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Admit("ip:a"));
  EXPECT_FALSE(limiter.Admit("ip:a"));
  EXPECT_TRUE(limiter.Admit("ip:b"));
  EXPECT_EQ(Stored("ip:a"), 0);  // nothing written per request
  limiter.Save();
  EXPECT_EQ(Stored("ip:a"), 4);  // one batched write holds them all
  now += 60;
  EXPECT_TRUE(limiter.Admit("ip:a"));  // a new window
}

TEST_F(RateLimiterTest, TheCountHoldsAcrossARestartWithinTheWindow) {
  {
    RateLimiter first(*store, 3, 60, clock, 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(first.Admit("ip:a"));
  }  // a clean stop saves
  RateLimiter second(*store, 3, 60, clock, 0);
  EXPECT_FALSE(second.Admit("ip:a"));
  EXPECT_TRUE(second.Admit("ip:b"));
  now += 60;
  RateLimiter later(*store, 3, 60, clock, 0);
  EXPECT_TRUE(later.Admit("ip:a"));
}

TEST_F(RateLimiterTest, ProcessesSharingADatabaseAddTheirCountsAtEachSave) {
  RateLimiter a(*store, 3, 60, clock, 0), b(*store, 3, 60, clock, 0);
  EXPECT_TRUE(a.Admit("ip:x"));
  EXPECT_TRUE(a.Admit("ip:x"));
  EXPECT_TRUE(b.Admit("ip:x"));
  a.Save();
  b.Save();  // b learns of a's two
  EXPECT_FALSE(b.Admit("ip:x"));
  EXPECT_EQ(Stored("ip:x"), 3);
  a.Save();  // and a of b's
  EXPECT_FALSE(a.Admit("ip:x"));
}

}  // namespace
}  // namespace kelt_test

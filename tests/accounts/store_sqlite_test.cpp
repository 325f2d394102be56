// The SQLite backend under the storage conformance suite.
#include <sqlite3.h>

#include "account_service.h"
#include "store_conformance.h"

namespace kelt_test {
namespace {

std::unique_ptr<Kelt::AccountServer::AccountStore> OpenSqlite(const TempDir& dir, std::string&) {
  return Kelt::AccountServer::OpenSqliteStore({dir.File("store.db"), true});
}

INSTANTIATE_TEST_SUITE_P(Sqlite, StoreConformance, ::testing::Values(StoreBackend{"Sqlite", &OpenSqlite}),
                         StoreBackendName);

// A read the database cannot answer is "try again" (503), never the empty
// ranking or the unknown account a reader would take for the truth.
TEST(SqliteStore, AFailedReadIsAnsweredBusyNotAsAnEmptyResult) {
  using namespace Kelt::AccountServer;
  TempDir dir;
  const std::string path = dir.File("store.db");
  auto store = OpenSqliteStore({path, true});
  AccountService service(ServerConfig{}, *store);
  Form top;
  top.Add("top", "10");
  EXPECT_EQ(service.Handle("qn_Ranking", top, "10.0.0.1").body, "009");  // empty, and it is
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE accounts RENAME TO accounts_away", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  Form login;
  login.Add("name", "ann");
  login.Add("password", "secret1");
  for (auto [script, form] : {std::pair{"qn_Ranking", top}, std::pair{"qn_Login", login}}) {
    Reply r = service.Handle(script, form, "10.0.0.1");
    EXPECT_EQ(r.status, 503) << script;
    EXPECT_EQ(r.body, "busy, try again") << script;
  }
}

}  // namespace
}  // namespace kelt_test

// The PostgreSQL backend under the storage conformance suite, on a
// throwaway server; and two stores on one database, as two account server
// processes share it.
#include "common/postgres_instance.h"
#include "store_conformance.h"

#include <atomic>
#include <thread>

namespace kelt_test {
namespace {

using namespace Kelt::AccountServer;

std::unique_ptr<AccountStore> OpenPostgres(const std::string& conninfo) { return OpenPostgresStore({conninfo, true}); }

std::unique_ptr<AccountStore> OpenFresh(const TempDir&, std::string& whyNot) {
  auto conninfo = PostgresInstance::Shared().CreateDatabase();
  if (!conninfo) {
    whyNot = "no PostgreSQL to test against: " + PostgresInstance::Shared().reason();
    return nullptr;
  }
  return OpenPostgres(*conninfo);
}

INSTANTIATE_TEST_SUITE_P(Postgres, StoreConformance, ::testing::Values(StoreBackend{"Postgres", &OpenFresh}),
                         StoreBackendName);

TEST(PostgresStore, TwoServersOnOneDatabaseShareAccountsSessionsCountersAndTheOutbox) {
  auto conninfo = PostgresInstance::Shared().CreateDatabase();
  if (!conninfo) GTEST_SKIP() << "no PostgreSQL to test against: " << PostgresInstance::Shared().reason();
  auto one = OpenPostgres(*conninfo);
  auto two = OpenPostgres(*conninfo);  // its schema creation finds the schema there

  NewAccount a;
  a.name = "alice";
  a.nick = "Ali";
  a.passwordHash = "h";
  a.coins = 100;
  a.mail = Mail{"alice@example.org", "Welcome", "hello"};
  StoreResult created = one->CreateAccount(a);
  ASSERT_TRUE(created.ok()) << created.detail;
  a.name = "ALICE";
  a.nick = "other";
  EXPECT_EQ(two->CreateAccount(a).outcome, Outcome::Conflict);

  ASSERT_TRUE(one->CreateSession(created.id, "token", 1000, 2000, "10.0.0.1").ok());
  auto session = two->FindSession("token", 1500);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->accountId, created.id);
  ASSERT_EQ(two->Outbox().size(), 1u);

  // Rate counts add up across servers.
  EXPECT_EQ(one->SyncRateCounters(7, {{"ip:1", 2}}).at("ip:1"), 2);
  EXPECT_EQ(two->SyncRateCounters(7, {{"ip:1", 3}}).at("ip:1"), 5);

  // Purchases racing on both servers: the wallet pays once.
  std::atomic<int> bought{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      AccountStore& s = i % 2 ? *one : *two;
      if (s.Purchase(created.id, "", "item" + std::to_string(i), 60).ok()) bought++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bought.load(), 1);
  EXPECT_EQ(one->FindById(created.id)->coins, 40);
}

}  // namespace
}  // namespace kelt_test

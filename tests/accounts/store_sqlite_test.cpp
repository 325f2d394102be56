// The SQLite backend under the storage conformance suite.
#include "store_conformance.h"

namespace kelt_test {
namespace {

std::unique_ptr<Kelt::AccountServer::AccountStore> OpenSqlite(const TempDir& dir) {
  return Kelt::AccountServer::OpenSqliteStore({dir.File("store.db"), true});
}

INSTANTIATE_TEST_SUITE_P(Sqlite, StoreConformance, ::testing::Values(StoreBackend{"Sqlite", &OpenSqlite}),
                         StoreBackendName);

}  // namespace
}  // namespace kelt_test

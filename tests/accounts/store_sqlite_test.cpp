// The SQLite backend under the storage conformance suite.
#include <atomic>
#include <filesystem>

#include <unistd.h>

#include "store_conformance.h"

namespace kelt_test {
namespace {

std::unique_ptr<Kelt::AccountServer::AccountStore> FreshSqlite() {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() / ("kelt-store-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / ("s" + std::to_string(counter++) + ".db");
  for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + ext);
  return Kelt::AccountServer::OpenSqliteStore({path.string(), true});
}

INSTANTIATE_TEST_SUITE_P(Sqlite, StoreConformance, ::testing::Values(StoreFactory(&FreshSqlite)));

}  // namespace
}  // namespace kelt_test

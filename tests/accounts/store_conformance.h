#pragma once
// The storage contract every account-server backend must meet. A backend
// instantiates the suite with its name and a factory that opens a fresh,
// empty store (a backend that keeps files puts them in the test's own
// temporary folder, removed after the test), or returns null with a reason
// when its server cannot run here (the tests skip):
//   INSTANTIATE_TEST_SUITE_P(Sqlite, StoreConformance,
//                            ::testing::Values(StoreBackend{"Sqlite", open}), StoreBackendName);
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "account_store.h"
#include "common/temp_dir.h"

namespace kelt_test {

struct StoreBackend {
  std::string name;  // the test name's suffix: letters and digits
  std::function<std::unique_ptr<Kelt::AccountServer::AccountStore>(const TempDir& dir, std::string& whyNot)> open;
};

inline void PrintTo(const StoreBackend& b, std::ostream* os) { *os << b.name; }
inline std::string StoreBackendName(const ::testing::TestParamInfo<StoreBackend>& info) { return info.param.name; }

class StoreConformance : public ::testing::TestWithParam<StoreBackend> {
 protected:
  void SetUp() override {
    std::string whyNot;
    store = GetParam().open(dir, whyNot);
    if (!store) GTEST_SKIP() << whyNot;
  }
  TempDir dir{"kelt-store"};
  std::unique_ptr<Kelt::AccountServer::AccountStore> store;
};

}  // namespace kelt_test

#pragma once
// The storage contract every account-server backend must meet. A backend
// instantiates the suite with a factory that opens a fresh, empty store:
//   INSTANTIATE_TEST_SUITE_P(Sqlite, StoreConformance, ::testing::Values(factory));
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "account_store.h"

namespace kelt_test {

using StoreFactory = std::function<std::unique_ptr<Kelt::AccountServer::AccountStore>()>;

class StoreConformance : public ::testing::TestWithParam<StoreFactory> {
 protected:
  void SetUp() override { store = GetParam()(); }
  std::unique_ptr<Kelt::AccountServer::AccountStore> store;
};

}  // namespace kelt_test

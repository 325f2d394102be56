// The lobby shop against the real server: the server charges its own price,
// the wallet and purchases change on its "done" only, and coin writes
// queued around a purchase never undo it.
#include <gtest/gtest.h>

#include "core/game_data.h"
#include "game_fixture.h"
#include "platform/web/web.h"
#include "platform/engine/resources.h"
#include "server_config.h"
#include "progression/qn_CustomizerData.h"
#include "progression/qn_PlayerSelectorData.h"
#include "progression/qn_ShopItemUI.h"
#include "progression/qn_ShopManager.h"

namespace kelt_test {
namespace {

using namespace Kelt;

class ShopTest : public GameAccountTest {
 protected:
  // A signed-in user with the shop screen on the current scene.
  Device& SignedInShopper(const std::string& user) {
    Device& d = AddGame(user);
    OpenLogin(d);
    SignUp(d, user, user + "Nick", "pass1");
    SignIn(d, user, "pass1");
    EXPECT_TRUE(Db(d) && Db(d)->isLogged());
    d.Run([&] { GameObject::Create("Shop").AddComponent<qn_ShopManager>(); });
    RunFor(0.1);
    return d;
  }
  Shop::qn_ShopItemUI* Row(Device& d, const std::string& name) {
    Shop::qn_ShopItemUI* found = nullptr;
    d.Run([&] {
      for (Shop::qn_ShopItemUI* r : Find<qn_ShopManager>(d)->Rows())
        if (r->Info.Name == name) found = r;
    });
    return found;
  }
  // The row's buy button, then the buy window's confirm; waits for the reply.
  void Buy(Device& d, const std::string& name) {
    d.Run([&] { Row(d, name)->OnBuy(); });
    d.Run([&] { Find<qn_ShopManager>(d)->BuyCurrent(); });
    Pump([&] { return !Find<qn_ShopManager>(d)->bussy && WebRequest::PendingCount(d) == 0; });
  }
  AccountServer::Account Stored(Device& d) { return *server.store().FindById(Db(d)->LocalUser.ID); }
};

TEST_F(ShopTest, PurchaseChargesThePriceAndRecordsTheItem) {
  Device& d = SignedInShopper("alice");
  qn_ShopManager* shop = Find<qn_ShopManager>(d);
  ASSERT_EQ(Db(d)->LocalUser.Coins, 1000);

  d.Run([&] { Row(d, "SMG")->OnBuy(); });  // 800
  EXPECT_TRUE(shop->IsShown("BuyWindow"));
  EXPECT_EQ(shop->Text("BuyNameText"), "SMG");
  EXPECT_EQ(shop->Text("BuyPriceText"), "$800");
  RunFor(0.3);  // the opening ends at the resting place, at full size
  EXPECT_FLOAT_EQ(shop->buyWindowScale, 1.f);
  d.Run([&] {
    shop->BuyCurrent();
    EXPECT_TRUE(shop->bussy);
    EXPECT_TRUE(shop->IsShown("LoadingUI"));
    shop->BuyCurrent();  // one purchase at a time
  });
  EXPECT_EQ(WebRequest::PendingCount(d), 1);
  Pump([&] { return !shop->bussy; });
  EXPECT_FALSE(shop->IsShown("LoadingUI"));
  EXPECT_TRUE(d.log().Contains(std::string(qn_ShopManager::kPurchased)));
  EXPECT_TRUE(shop->IsShown("PurchaseAnimationUI"));
  EXPECT_EQ(Db(d)->LocalUser.Coins, 200);
  EXPECT_EQ(Db(d)->LocalUser.ShopData.PurchasesSource, "0,6-");
  d.Run([&] { EXPECT_EQ(qn_GameData::Instance().VirtualCoins.UserCoins, 200); });
  EXPECT_TRUE(Row(d, "SMG")->isOwned);
  EXPECT_EQ(Stored(d).coins, 200);
  EXPECT_EQ(Stored(d).purchases, "0,6-");

  // Dearer than the wallet: the no-coins window, nothing sent.
  d.Run([&] { Row(d, "Molotov")->OnBuy(); });  // 400
  EXPECT_TRUE(shop->IsShown("NoCoinsWindow"));
  EXPECT_EQ(WebRequest::PendingCount(d), 0);
  // A price equal to the wallet is allowed.
  Buy(d, "Smoke");  // 200
  EXPECT_EQ(Db(d)->LocalUser.Coins, 0);
  EXPECT_EQ(Stored(d).purchases, "0,6-0,5-");
  EXPECT_EQ(Stored(d).coins, 0);
}

TEST_F(ShopTest, RefusedPurchaseChangesNothingAndGuestsCannotBuy) {
  Device& d = SignedInShopper("bob");
  qn_ShopManager* shop = Find<qn_ShopManager>(d);
  // A client whose catalogue asks less than the server's price is refused.
  d.Run([&] {
    for (qn_ShopItemData& item : shop->Items)
      if (item.Name == "AK47") item.Price = 1;
    shop->InstanceItems();
  });
  Buy(d, "AK47");
  EXPECT_TRUE(d.log().ContainsSubstring("denied: wrong price"));
  EXPECT_FALSE(d.log().Contains(std::string(qn_ShopManager::kPurchased)));
  EXPECT_EQ(Db(d)->LocalUser.Coins, 1000);
  EXPECT_TRUE(Db(d)->LocalUser.ShopData.ShopPurchases.empty());
  EXPECT_EQ(Stored(d).coins, 1000);
  EXPECT_EQ(Stored(d).purchases, "");
  EXPECT_FALSE(shop->bussy);

  // A guest: neither the row nor the info panel's buy window sends anything.
  d.Run([&] {
    Db(d)->SetGuest();
    Row(d, "SMG")->OnBuy();
    EXPECT_TRUE(d.log().Contains(LogLevel::Warning, std::string(qn_ShopManager::kNotSignedIn)));
    d.log().Clear();
    shop->Preview(Row(d, "SMG")->Info, false);
    shop->ShowCurrentPreview();
    shop->BuyCurrent();
    EXPECT_TRUE(d.log().Contains(LogLevel::Warning, std::string(qn_ShopManager::kNotSignedIn)));
  });
  EXPECT_EQ(WebRequest::PendingCount(d), 0);
  EXPECT_FALSE(shop->bussy);
}

TEST_F(ShopTest, CoinWritesAroundAPurchaseNeverUndoTheDebit) {
  Device& d = SignedInShopper("cid");
  qn_ShopManager* shop = Find<qn_ShopManager>(d);
  // Match coins, the purchase and more coins, all before any reply.
  d.Run([&] {
    Db(d)->AddCoins(50);
    Row(d, "SMG")->OnBuy();
    shop->BuyCurrent();
    Db(d)->AddCoins(30);
  });
  Pump([&] { return !shop->bussy && !Db(d)->hasPendingSaves() && WebRequest::PendingCount(d) == 0; });
  EXPECT_EQ(Stored(d).coins, 1000 + 50 - 800 + 30);
  EXPECT_EQ(Db(d)->LocalUser.Coins, 280);
  EXPECT_EQ(Stored(d).purchases, "0,6-");

  // Signing out drops a purchase not yet sent; the screen is free again.
  const auto id = Db(d)->LocalUser.ID;
  d.Run([&] {
    Db(d)->AddCoins(5);
    Row(d, "Smoke")->OnBuy();
    shop->BuyCurrent();
    EXPECT_TRUE(shop->bussy);
    Db(d)->SignOut();
    EXPECT_FALSE(shop->bussy);
  });
  Pump([&] { return WebRequest::PendingCount(d) == 0; });
  EXPECT_EQ(server.store().FindById(id)->purchases, "0,6-");
}

}  // namespace
}  // namespace kelt_test

namespace kelt_test {
namespace {

// An operator or camouflage the game shows with a price can be bought for exactly that
// price, and the server sells no operator the game shows as free.
TEST(ShopPrices, EveryPricedOperatorAndCamouflageCostsOnTheServerWhatTheGameAsks) {
  AccountServer::ServerConfig config;
  std::string error;
  ASSERT_TRUE(AccountServer::LoadShopPrices(Resources::DefaultRoot() + "/accounts/shop_prices.json", config, error))
      << error;
  Device device("operators");
  DeviceScope scope(device);
  const Json* j = Resources::LoadJson("PlayerSelector");
  ASSERT_NE(j, nullptr);
  const auto data = PlayerSelector::qn_PlayerSelectorData::FromJson(*j, "PlayerSelector.json");
  ASSERT_FALSE(data.AllPlayers.empty());
  const int skin = ToInt(ShopItemType::PlayerSkin);
  for (size_t i = 0; i < data.AllPlayers.size(); ++i) {
    const auto price = config.shopPrices.find({skin, static_cast<int>(i)});
    if (data.AllPlayers[i].Price > 0) {
      ASSERT_NE(price, config.shopPrices.end()) << data.AllPlayers[i].Name;
      EXPECT_EQ(price->second, data.AllPlayers[i].Price) << data.AllPlayers[i].Name;
    } else {
      EXPECT_EQ(price, config.shopPrices.end()) << data.AllPlayers[i].Name;
    }
  }
  for (const auto& [item, price] : config.shopPrices) {
    if (item.first == skin) {
      EXPECT_LT(static_cast<size_t>(item.second), data.AllPlayers.size());
    }
  }

  // Camouflages likewise, by their position in the global list.
  const Json* c = Resources::LoadJson("CustomizerData");
  ASSERT_NE(c, nullptr);
  const auto camos = qn_CustomizerData::FromJson(*c, "CustomizerData.json").GlobalCamos;
  ASSERT_FALSE(camos.empty());
  EXPECT_TRUE(camos[0].isFree()) << "every weapon starts with camouflage 0";
  const int camo = ToInt(ShopItemType::WeaponCamo);
  for (size_t i = 0; i < camos.size(); ++i) {
    const auto price = config.shopPrices.find({camo, static_cast<int>(i)});
    if (camos[i].Price > 0) {
      ASSERT_NE(price, config.shopPrices.end()) << camos[i].Name;
      EXPECT_EQ(price->second, camos[i].Price) << camos[i].Name;
    } else {
      EXPECT_EQ(price, config.shopPrices.end()) << camos[i].Name;
    }
  }
}

}  // namespace
}  // namespace kelt_test

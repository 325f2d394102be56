// The shop without a server: the purchases line, the rows' texts and the
// listing by category. Purchases against the account server are in
// tests/accounts/game_shop_test.cpp.

#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/object.h"
#include "platform/engine/simulation.h"
#include "progression/qn_ShopData.h"
#include "progression/qn_ShopItemUI.h"
#include "progression/qn_ShopManager.h"
#include "progression/qn_ShopUserData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Kelt;

namespace {

// Names are taken from the rows on show, in listing order, so comparing them with ShopItemNames
// shows whether the listing has drifted from the catalogue.
std::vector<std::string> ShopRowNames(const qn_ShopManager& shop) {
  std::vector<std::string> names;
  for (const Shop::qn_ShopItemUI* row : shop.Rows()) names.push_back(row->Info.Name);
  return names;
}

std::vector<std::string> ShopItemNames(const qn_ShopManager& shop) {
  std::vector<std::string> names;
  for (const qn_ShopItemData& item : shop.Items) names.push_back(item.Name);
  return names;
}

}  // namespace

TEST(Shop, PurchasesLineReadsEveryWellFormedEntry) {
  Device d("d");
  DeviceScope scope(d);
  struct Case {
    const char* line;
    std::vector<qn_ShopPurchase> items;
    bool warned;
  };
  const Case cases[] = {
      {"", {}, false},
      {"0,3-", {{0, 3}}, false},
      {"0,3-1,2-2,0-", {{0, 3}, {1, 2}, {2, 0}}, false},
      {"0,3--1,2", {{0, 3}, {1, 2}}, false},   // empty parts and a missing last dash
      {"0,x-1,2-7-", {{1, 2}}, true},          // a damaged entry costs only itself
  };
  for (const Case& c : cases) {
    // The log belongs to the one device that the cases share. Clearing it first means each warned
    // flag is judged by its own line alone.
    d.log().Clear();
    qn_ShopUserData user;
    // The purchases line is the second to last field of the reply, so the blanks around it have to
    // keep their count.
    user.GetInfo({"success", "", "", "", "", "", "", "", "", "", "", "", "", "", c.line, ""});
    EXPECT_EQ(user.ShopPurchases, c.items) << c.line;
    EXPECT_EQ(user.PurchasesSource, c.line);
    EXPECT_EQ(d.log().ContainsSubstring("A purchase entry can't be read"), c.warned) << c.line;
  }
  qn_ShopUserData user;
  user.SetLine("0,3-");
  // Type and number must both match: the entry "0,3-" is weapon 3, so camo 3 and weapon 4 still
  // count as not bought.
  EXPECT_TRUE(user.isItemPurchase(ShopItemType::Weapon, 3));
  EXPECT_FALSE(user.isItemPurchase(ShopItemType::WeaponCamo, 3));
  EXPECT_FALSE(user.isItemPurchase(ShopItemType::Weapon, 4));
  user.AddPurchase({1, 2});
  // Adding a purchase extends the text as well as the list, closing the entry with its own dash,
  // so the two stay in step.
  EXPECT_EQ(user.PurchasesSource, "0,3-1,2-");
  EXPECT_EQ(qn_ShopData::ReadPurchases(qn_ShopData::CompilePurchases(user.ShopPurchases)), user.ShopPurchases);
  // Three fields are too few to hold a purchases line. The two purchases from before must be
  // dropped, not left standing.
  user.GetInfo({"success", "too", "short"});
  EXPECT_TRUE(user.ShopPurchases.empty());

  EXPECT_EQ(Shop::qn_ShopItemUI::TypeText(ShopItemType::WeaponCamo), "WEAPON CAMO");
  EXPECT_EQ(Shop::qn_ShopItemUI::TypeText(ShopItemType::PlayerAccesory), "PLAYER ACCESORY");
  EXPECT_EQ(Shop::qn_ShopItemUI::TypeText(ShopItemType::Weapon), "WEAPON");
}

// The shipped catalogue: the first four weapons are free, the others priced.
TEST(Shop, ListingMarksFreeItemsOwnedAndFiltersByCategory) {
  Simulation sim(7);
  Device& d = sim.AddDevice("d");
  qn_ShopManager* shop = nullptr;
  d.Run([&] { shop = &GameObject::Create("Shop").AddComponent<qn_ShopManager>(); });
  // One step lets the manager start up on its device before its items and rows are read.
  sim.Step();
  ASSERT_EQ(shop->Items.size(), 13u);
  EXPECT_EQ(shop->categoryOptions, (std::vector<std::string>{"ALL", "WEAPONS"}));
  d.Run([&] {
    auto rows = shop->Rows();
    ASSERT_EQ(rows.size(), 13u);
    for (const Shop::qn_ShopItemUI* row : rows) {
      // A price below 1 counts as free. Such a row shows the owned mark, hides the buy part and
      // can't be clicked; a priced row is the reverse.
      const bool free = row->Info.Price < 1;
      EXPECT_EQ(row->isOwned, free) << row->Info.Name;
      EXPECT_EQ(row->IsShown("OwnedUI"), free);
      EXPECT_EQ(row->IsShown("BuyUI"), !free);
      EXPECT_EQ(row->IsInteractable("Row"), !free);
      EXPECT_TRUE(row->IsShown("Icons/Weapon"));
      if (row->Info.Name == "SMG") {
        EXPECT_EQ(row->Text("PriceText"), "$800");
        EXPECT_EQ(row->Text("typeText"), "WEAPON");
      }
    }
    // The first catalogue entry is in the info panel.
    ASSERT_TRUE(shop->infoPreviewData);
    EXPECT_EQ(shop->infoPreviewData->Name, shop->Items[0].Name);
    EXPECT_EQ(shop->Text("PreviewNameText"), Kelt::Text::ToUpper(shop->Items[0].Name));
    EXPECT_EQ(shop->Text("PreviewBars/1"), "FIRE RATE:");

    // "ALL" reshuffles: the listing follows the catalogue's new order.
    const auto before = ShopItemNames(*shop);
    bool changed = false;
    // A shuffle can by chance give back the order it started from, so one unchanged result proves
    // nothing and up to three tries are made.
    for (int i = 0; i < 3 && !changed; ++i) {
      shop->ChangeCategory(0);
      changed = ShopItemNames(*shop) != before;
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(ShopRowNames(*shop), ShopItemNames(*shop));
    // Sorting copies of both lists takes the order out of the comparison, so an item lost or
    // doubled by the shuffle would still be noticed.
    auto sorted = before, now = ShopItemNames(*shop);
    std::sort(sorted.begin(), sorted.end());
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, sorted);  // the same items

    // A category lists in the catalogue's order, unshuffled.
    const auto order = ShopItemNames(*shop);
    shop->ChangeCategory(1);
    // The listing matches the whole catalogue here because weapons are the only category besides
    // "ALL".
    EXPECT_EQ(ShopItemNames(*shop), order);
    EXPECT_EQ(ShopRowNames(*shop), order);
    shop->ChangeCategory(5);  // not a category: ignored
    // The options have only indexes 0 and 1. Index 5 leaves the type chosen by the call before it
    // and writes a log line.
    EXPECT_EQ(shop->sortByType, ShopItemType::Weapon);
    EXPECT_TRUE(d.log().ContainsSubstring("There is no shop category 5."));

    qn_ShopData::Instance().ShowFreeItems = false;
    shop->InstanceItems();
    // Four of the 13 entries are free, so hiding them leaves 13 - 4 = 9 rows. The rows are rebuilt
    // by InstanceItems after the flag changes.
    EXPECT_EQ(shop->Rows().size(), 9u);
    for (const Shop::qn_ShopItemUI* row : shop->Rows()) EXPECT_GE(row->Info.Price, 1) << row->Info.Name;
    // Without an account object the inventory is the whole catalogue.
    shop->ShowInventory();
    // The free items are listed again although ShowFreeItems is still false, so the inventory
    // doesn't follow that flag.
    EXPECT_EQ(shop->Rows().size(), 13u);
  });
}

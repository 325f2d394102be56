// The streak abilities against bots.

#include "bots/bots_fixture.h"
#include "streak_fixture.h"

namespace {

using namespace kelt_streak_test;

TEST(UAV, RevealsTheEnemyBotsOnly) {
  kelt_bots_test::BotSim s(23);
  auto m = s.Start({{"A", Team::Team1}}, kelt_bots_test::BotRules("TDM"), 6);
  Member& a = m[0];
  s.sim.RunFor(2);
  // Every enemy bot is registered with its minimap item. (Bots spawn before
  // the local player has a team, so team-mates may be listed too: the UAV
  // asks again when it shows them.)
  std::vector<qn_MiniMapItem*> enemyItems;
  std::vector<qn_MiniMapItem*> mateItems;
  a.On([&] {
    for (qn_AIShooterAgent* bot : FindObjectsOfType<qn_AIShooterAgent>()) {
      auto* item = bot->GetComponentInChildren<qn_MiniMapItem>(true);
      EXPECT_NE(item, nullptr) << bot->name();
      if (!item) continue;
      (bot->AITeam == Team::Team1 ? mateItems : enemyItems).push_back(item);
      // The bots hold fire: a shot would flash their items on the minimap by itself.
      if (auto* weapon = bot->GetComponentInChildren<qn_AIShooterWeapon>(true)) {
        weapon->CancelInvoke("HideMiniMapItem");
        weapon->SetEnabled(false);
      }
      item->HideItem();
    }
    return 0;
  });
  ASSERT_FALSE(enemyItems.empty());
  ASSERT_FALSE(mateItems.empty());
  auto& registry = Handler(a)->enemysMiniMapItems;
  for (qn_MiniMapItem* item : enemyItems)
    EXPECT_TRUE(std::any_of(registry.begin(), registry.end(), [&](auto& e) { return e.item.get() == item; }));

  EditAbilities(a, [](qn_KillStreakData& d) {
    for (auto& ab : d.killStreaksAbilities) {
      ab.KillsRequired = 1;
      ab.WorkingTime = 3;
    }
  });
  Kill(a);
  s.sim.Step();
  a.device->input().SetKey(KeyCode::Alpha5, true);
  s.sim.Step();
  a.device->input().SetKey(KeyCode::Alpha5, false);
  s.sim.RunFor(0.5);
  EXPECT_EQ(Handler(a)->activeAUVs, 1);
  for (qn_MiniMapItem* item : enemyItems) EXPECT_TRUE(item->itemShown());
  for (qn_MiniMapItem* item : mateItems) EXPECT_FALSE(item->itemShown());
  // Its end hides the enemies and leaves the team-mates alone.
  a.On([&] {
    for (qn_MiniMapItem* item : mateItems) item->ShowItem();
    return 0;
  });
  s.sim.RunFor(5);
  EXPECT_EQ(Handler(a)->activeAUVs, 0);
  for (qn_MiniMapItem* item : enemyItems) EXPECT_FALSE(item->itemShown());
  for (qn_MiniMapItem* item : mateItems) EXPECT_TRUE(item->itemShown());
}

}  // namespace

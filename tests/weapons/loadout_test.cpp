/*
 * Checks how the four weapon slots are filled at spawn, cycled with the wheel and changed by
 * pick-ups. Most pick-up tests swap the scene's pick-up manager for a recording fake, hand a
 * GunPickUpData to the gun manager, let 3 seconds pass for the switch, and then compare the slots,
 * the ammunition and the recorded throws. The last test needs no match: it feeds the result of
 * DropInfo straight into LoadFromPickUp to show that no ammunition is lost on the way.
 */
#include "player/combat_fixture.h"

#include "core/event_handler.h"
#include "match/qn_RoomMenu.h"
#include "platform/engine/prefs.h"
#include "weapons/weapon_seams.h"

using namespace kelt_combat_test;

namespace {

// Records the weapons thrown into the world.
class FakePickUps : public Component, public IGunPickUpManager {
 public:
  struct Throw {
    int id;
    Vector3 point;
    // First the magazines, then the loaded rounds, in the order that LoadFromPickUp takes them.
    std::array<int, 2> info;
    bool autoDestroy;
  };
  std::vector<Throw> thrown;
  void TrownGun(int id, const Vector3& point, const std::array<int, 2>& info, bool autoDestroy) override {
    thrown.push_back({id, point, info, autoDestroy});
  }
};

// Takes the map scene's own pick-up manager away, so a test sees only its fake (or none).
void RemoveScenePickUps(Member& m) {
  m.On([] {
    if (GameObject* go = GameObject::Find("GunPickUpManager")) Destroy(go);
    return 0;
  });
}

// The scene's manager has to go first, so that the fake is the one that receives the throws.
FakePickUps* AddPickUps(Member& m) {
  RemoveScenePickUps(m);
  return m.On([] { return &GameObject::Create("PickUps").AddComponent<FakePickUps>(); });
}

std::array<int, 4> SlotIDs(qn_GunManager* g) {
  std::array<int, 4> ids{};
  // An empty slot reads as -1, because 0 is a real weapon ID (the rifle).
  for (int i = 0; i < 4; ++i) ids[static_cast<size_t>(i)] = g->Slot(i) ? g->Slot(i)->GunID : -1;
  return ids;
}

void Scroll(CombatSim& s, Member& m, float amount) {
  // The axis is non-zero for a single step, which makes one notch of the wheel; the 1.5 s
  // afterwards let the weapon switch finish.
  m.device->input().SetAxis("Mouse ScrollWheel", amount);
  s.sim.Step();
  m.device->input().SetAxis("Mouse ScrollWheel", 0.f);
  s.sim.RunFor(1.5);
}

}  // namespace

TEST(Loadout, DefaultLoadoutFillsTheSlotsAndTheWheelWraps) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"));
  Member& a = ms[0];
  qn_GunManager* g = GunsOf(a);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(SlotIDs(g), (std::array<int, 4>{0, 1, 3, 2}));  // rifle, pistol, grenade, knife
  EXPECT_EQ(a.On([&] { return g->GetCurrentGunID(); }), 0);
  EXPECT_TRUE(g->Slot(0)->gameObject().activeSelf());
  Scroll(s, a, -1.f);  // down from slot 0: the last slot
  EXPECT_EQ(g->currentWeaponIndex, 3);
  EXPECT_TRUE(g->Slot(3)->gameObject().activeSelf());
  EXPECT_FALSE(g->Slot(0)->gameObject().activeSelf());
  Scroll(s, a, 1.f);  // up from the last: slot 0
  EXPECT_EQ(g->currentWeaponIndex, 0);
}

// The saved class's loadout fills the slots at spawn (lethal in slot 2,
// melee in slot 3), and the room menu learns the class.
TEST(Loadout, TheSavedClassLoadoutFillsTheSlots) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"), [](qn_GameData& g) {
    Quick(g);
    PlayerPrefs::SetInt("ClassID", 3);  // Recon
    // The saved order is not the slot order for the last two: 2 (melee) ends up in slot 3 and 5
    // (lethal) in slot 2, which gives 10, 1, 5, 2.
    PlayerPrefs::SetString("kelt.loadout.Recon", "10&1&2&5");
  });
  qn_GunManager* g = GunsOf(ms[0]);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(SlotIDs(g), (std::array<int, 4>{10, 1, 5, 2}));
  EXPECT_EQ(g->SelectedClass, PlayerClass::Recon);
  EXPECT_EQ(ms[0].On([] { return qn_RoomMenu::CurrentPlayerClass(); }), PlayerClass::Recon);
}

TEST(Loadout, PickingUpACarriedWeaponOnlyAddsItsAmmunition) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"));
  Member& a = ms[0];
  FakePickUps* pum = AddPickUps(a);
  qn_GunManager* g = GunsOf(a);
  // Taken before the event, so the check below measures only what the pick-up added: 5 loose
  // rounds and 2 magazines of 12, 29 in all.
  const int reserve = g->Slot(1)->numberOfClips;
  a.On([&] {
    GunPickUpData e;
    e.ID = 1;
    e.Clips = 2;
    e.Bullets = 5;
    // Goes through the event, as a real pick-up does, where the tests below call PickUpGun
    // directly.
    qn_EventHandler::PickUpGunEvent(e);
    return 0;
  });
  s.sim.RunFor(3);
  EXPECT_EQ(g->Slot(1)->numberOfClips, reserve + 5 + 2 * 12);  // Bullets mode: rounds
  EXPECT_EQ(g->currentWeaponIndex, 0);
  EXPECT_TRUE(pum->thrown.empty());
}

TEST(Loadout, ANewWeaponReplacesTheOneInHandAndDropsItWithEveryRound) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"));
  Member& a = ms[0];
  FakePickUps* pum = AddPickUps(a);
  qn_GunManager* g = GunsOf(a);
  // 115 rounds in total. The drop has to account for both numbers, not just for the reserve.
  g->Slot(0)->numberOfClips = 95;
  g->Slot(0)->bulletsLeft = 20;
  a.On([&] {
    GunPickUpData e;
    e.ID = 6;  // SMG, 35 a magazine
    e.Clips = 3;
    e.Bullets = 30;
    g->PickUpGun(e);
    return 0;
  });
  s.sim.RunFor(3);
  EXPECT_EQ(SlotIDs(g), (std::array<int, 4>{6, 1, 3, 2}));
  qn_Gun* smg = g->Slot(0);
  EXPECT_TRUE(smg->gameObject().activeSelf());
  EXPECT_EQ(smg->bulletsLeft, 30);  // as it was carried, not refilled
  // The reserve is counted in rounds here, so 3 magazines of 35 become 105.
  EXPECT_EQ(smg->numberOfClips, 3 * 35);
  ASSERT_EQ(pum->thrown.size(), 1u);
  EXPECT_EQ(pum->thrown[0].id, 0);
  // 95 + 20 rounds travel as 3 magazines and 25 loaded.
  EXPECT_EQ(pum->thrown[0].info, (std::array<int, 2>{3, 25}));
}

TEST(Loadout, AnEmptySlotTakesTheWeaponAndNothingIsDropped) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"));
  Member& a = ms[0];
  FakePickUps* pum = AddPickUps(a);
  qn_GunManager* g = GunsOf(a);
  // Slot 1 is emptied while slot 0 is in hand, so the new weapon must go to the free slot and
  // leave the one in hand alone.
  g->PlayerEquip[1].reset();
  a.On([&] {
    GunPickUpData e;
    e.ID = 9;
    e.Clips = 1;
    e.Bullets = 8;
    g->PickUpGun(e);
    return 0;
  });
  s.sim.RunFor(3);
  EXPECT_EQ(SlotIDs(g)[1], 9);
  EXPECT_EQ(g->currentWeaponIndex, 1);
  EXPECT_TRUE(pum->thrown.empty());
}

TEST(Loadout, WithoutAPickUpManagerNothingHappens) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"));
  Member& a = ms[0];
  RemoveScenePickUps(a);
  qn_GunManager* g = GunsOf(a);
  a.On([&] {
    GunPickUpData e;
    e.ID = 6;
    g->PickUpGun(e);
    return 0;
  });
  // Checked without stepping the simulation: the warning comes from the PickUpGun call itself, and
  // the slot keeps its rifle.
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "Need a 'Pick Up Manager' in scene!"));
  EXPECT_EQ(SlotIDs(g)[0], 0);
}

// The ammunition of a dropped weapon comes back whole through its pick-up,
// in both ammunition modes.
TEST(Loadout, DropAndPickUpKeepEveryRound) {
  struct Case {
    AmmunitionType mode;
    // The reserve counts rounds in Bullets mode and magazines in Clips mode.
    int perClip, reserve, loaded;
    // The expected DropInfo. For 95 + 28 = 123 rounds it is 3 magazines and 33 loaded, not 4 and
    // 3, so the loaded part may exceed one magazine. In Clips mode both numbers pass through
    // unchanged.
    std::array<int, 2> info;
  } cases[] = {
      {AmmunitionType::Bullets, 30, 90, 30, {3, 30}},  // a whole number of magazines
      {AmmunitionType::Bullets, 30, 95, 20, {3, 25}},
      {AmmunitionType::Bullets, 30, 95, 28, {3, 33}},  // odd rounds top the magazine up
      {AmmunitionType::Clips, 30, 4, 17, {4, 17}},
  };
  for (auto& c : cases) {
    Device d("loadout");
    DeviceScope scope(d);
    GameObject& go = GameObject::Create("gun");
    qn_Gun& gun = go.AddComponent<qn_Gun>();
    gun.bulletsPerClip = c.perClip;
    gun.numberOfClips = c.reserve;
    gun.bulletsLeft = c.loaded;
    const auto info = qn_GunManager::DropInfo(gun, c.mode);
    EXPECT_EQ(info, c.info) << c.reserve << "+" << c.loaded;
    qn_Gun& picked = GameObject::Create("picked").AddComponent<qn_Gun>();
    picked.bulletsPerClip = c.perClip;
    qn_GunManager::LoadFromPickUp(picked, info[0], info[1], c.mode);
    EXPECT_EQ(picked.numberOfClips + picked.bulletsLeft, c.reserve + c.loaded) << c.reserve << "+" << c.loaded;
    // A loaded part such as 33 must not overfill a magazine of 30; since the sum above still
    // holds, the extra 3 rounds go to the reserve.
    EXPECT_LE(picked.bulletsLeft, c.perClip);
  }
}

/*
 * Drives the knife and the grenade by key presses and mouse clicks in a simulated match, then
 * reads slots, ammunition and shot counters from the gun manager. Input is set on the member's
 * device and takes effect as the simulation steps, so each action is followed by enough simulated
 * time for draws, throws and switches to finish. Slot 2 holds the grenade and slot 3 the knife;
 * slot 0 is the weapon that quick actions return to.
 */
#include "player/combat_fixture.h"

#include "weapons/qn_Projectile.h"

using namespace kelt_combat_test;

namespace {

// The key is down for one step and up for the next, so two calls in a row count as two separate
// presses.
void Press(CombatSim& s, Member& m, KeyCode k) {
  m.device->input().SetKey(k, true);
  s.sim.Step();
  m.device->input().SetKey(k, false);
  s.sim.Step();
}

void Click(CombatSim& s, Member& m) {
  m.device->input().SetMouseButton(0, true);
  s.sim.Step();
  m.device->input().SetMouseButton(0, false);
  s.sim.Step();
}

size_t Projectiles(Member& m) {
  return m.On([] { return FindObjectsOfType<qn_Projectile>().size(); });
}

}  // namespace

TEST(Knife, AStabBeyondItsReachPlaysAndPacesButHurtsNobody) {
  for (float distance : {1.5f, 3.f}) {
    CombatSim s;
    auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
    Member &a = ms[0], &b = ms[1];
    Place(a, a, Vector3(-7.5f, 0.f, 0.f), 0.f);
    Place(a, b, Vector3(-7.5f, 0.2f, distance), 180.f);
    s.sim.RunFor(0.5);  // B's stream has caught up with the place
    qn_GunManager* g = GunsOf(a);
    Press(s, a, KeyCode::Alpha4);  // the knife's slot
    s.sim.RunFor(1.5);
    qn_Gun* knife = g->GetCurrentWeapon();
    ASSERT_EQ(knife->Info.Type, GunType::Knife);
    // Read once the draw is over, so a later value shows the pacing set by the stab itself.
    const double before = knife->nextFireTime;
    Click(s, a);
    s.sim.RunFor(0.5);
    EXPECT_EQ(knife->shotsFired(), 1) << distance;
    EXPECT_GT(knife->nextFireTime, before) << distance;
    // Within reach the stab lands (where it lands on the body follows the
    // stance the owner streams); beyond it nobody is hurt.
    if (distance < 2.f) EXPECT_NE(HealthValue(b, b), 100.f) << distance << " m";
    else EXPECT_EQ(HealthValue(b, b), 100.f) << distance << " m";
    EXPECT_EQ(knife->bulletsLeft, knife->bulletsPerClip);  // never spends ammunition
  }
}

TEST(Grenades, TheLastGrenadeThrownBringsThePreviousWeaponBack) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"));
  Member& a = ms[0];
  qn_GunManager* g = GunsOf(a);
  qn_Gun* grenade = g->Slot(2);
  // With no reserve, the grenade in hand is the last one.
  grenade->numberOfClips = 0;
  Press(s, a, KeyCode::Alpha3);
  s.sim.RunFor(1.5);
  ASSERT_EQ(g->currentWeaponIndex, 2);
  Click(s, a);
  Click(s, a);  // again before the release: nothing more
  s.sim.RunFor(0.95);
  EXPECT_EQ(Projectiles(a), 1u);
  EXPECT_EQ(grenade->bulletsLeft, 0);
  ASSERT_TRUE(s.sim.RunUntil([&] { return g->currentWeaponIndex == 0; }, 3));
  EXPECT_TRUE(g->Slot(0)->gameObject().activeSelf());
  EXPECT_FALSE(grenade->gameObject().activeSelf());
}

TEST(Grenades, AQuickGrenadeThrowsAndComesBackWithOneInHandWhenThereIsAReserve) {
  for (int reserve : {0, 2}) {
    CombatSim s;
    auto ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"));
    Member& a = ms[0];
    qn_GunManager* g = GunsOf(a);
    qn_Gun* grenade = g->Slot(2);
    grenade->numberOfClips = reserve;
    s.sim.RunFor(1.0);  // the grenade's interval since set-up
    Press(s, a, KeyCode::G);
    ASSERT_TRUE(g->isFastFire) << reserve;
    // isFastFire stays set through the switch, the throw and the return, so its clearing marks the
    // end of the whole sequence.
    ASSERT_TRUE(s.sim.RunUntil([&] { return !g->isFastFire; }, 5)) << reserve;
    EXPECT_EQ(Projectiles(a), 1u) << reserve;
    EXPECT_EQ(g->currentWeaponIndex, 0);
    // A reserve of 2 ends as 1 in hand and 1 in reserve; a reserve of 0 leaves both at 0.
    EXPECT_EQ(grenade->bulletsLeft, reserve > 0 ? 1 : 0);
    EXPECT_EQ(grenade->numberOfClips, reserve > 0 ? reserve - 1 : 0);
  }
}

TEST(Grenades, AQuickKnifeStabsAndReturns) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"));
  Member& a = ms[0];
  qn_GunManager* g = GunsOf(a);
  Press(s, a, KeyCode::V);
  // The switch to the knife has happened by the end of the press, while the stab and the way back
  // still take time.
  EXPECT_EQ(g->currentWeaponIndex, 3);
  ASSERT_TRUE(s.sim.RunUntil([&] { return !g->isFastFire; }, 3));
  EXPECT_EQ(g->currentWeaponIndex, 0);
  EXPECT_EQ(g->Slot(3)->shotsFired(), 1);
  EXPECT_TRUE(g->Slot(0)->gameObject().activeSelf());
  EXPECT_FALSE(g->Slot(3)->gameObject().activeSelf());
}

// An autopilot at a defender's keyboard plays a planted bomb as a player
// would: it walks into the zone, looks at the bomb and holds the key until
// it is defused, on the in-process service in virtual time.

#include "autopilot.h"

#include "player/combat_fixture.h"

#include "hud/qn_DemolitionUI.h"
#include "modes/qn_Demolition.h"
#include "modes/qn_DemolitionBomb.h"

using namespace kelt_combat_test;

TEST(Autopilot, DefenderDefusesAPlantedBomb) {
  const Vector3 bombStart{0.f, 0.25f, 26.5f}, zoneA{-12.f, 0.05f, -16.f}, base1{6.f, 0.25f, -24.f};
  CombatSim s;
  Member a = s.Add("A", Quick), b = s.Add("B", Quick);
  s.Create(a, RoomRules("DM", 600, 3));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  JoinTeam(a, Team::Team1);
  JoinTeam(b, Team::Team2);
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.Get<qn_Demolition>()->InitializatedRound && a.gm()->LocalPlayer &&
                                          b.gm()->LocalPlayer; }, 6)) << "seed " << s.sim.seed();
  s.sim.RunFor(4);
  auto status = [&](Member& m) { return m.Get<qn_DemolitionBomb>()->bombStatus; };
  // The attacker takes the bomb, plants it in zone A and falls; the defender stands in its base.
  Place(a, a, base1);
  Place(b, b, bombStart);
  s.sim.RunFor(0.5);
  Place(b, b, zoneA);
  s.sim.RunFor(0.3);
  b.device->input().SetKey(KeyCode::F, true);
  s.sim.RunFor(5.5);
  b.device->input().SetKey(KeyCode::F, false);
  ASSERT_TRUE(s.sim.RunUntil([&] { return status(a) == BombStatus::Actived; }, 1)) << "seed " << s.sim.seed();
  b.On([&] { return HealthOf(b, b)->Suicide(); });
  s.sim.RunFor(0.5);
  ASSERT_EQ(RoomScore(a, Team::Team1), 0) << "the round goes on while the bomb ticks";
  Autopilot pilot(*a.device, GameMode::DM);
  ASSERT_TRUE(s.sim.RunUntil([&] { return status(a) == BombStatus::Defused; }, 25)) << "seed " << s.sim.seed();
  EXPECT_TRUE(s.sim.RunUntil([&] { return RoomScore(b, Team::Team1) == 1; }, 2));
  EXPECT_EQ(FeedLines(b, {"A", "has defuse the bomb!"}), 1u);
}

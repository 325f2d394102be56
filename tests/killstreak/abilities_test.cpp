// The abilities on several members: the UAV, the missile gust and the
// support helicopter, and what event 109 accepts.

#include "streak_fixture.h"

#include "killstreak/qn_HelicopterSupportAI.h"
#include "killstreak/qn_Missile.h"
#include "killstreak/qn_MissileGust.h"
#include "core/properties_keys.h"
#include "core/room_network.h"
#include "platform/engine/scene.h"

namespace kelt_streak_test {
namespace {

// On every member: abilities unlock at the first kill and work `seconds`.
void QuickAbilities(std::vector<Member>& ms, float seconds) {
  // Every device has its own copy of the abilities asset, so the edit is repeated for each member;
  // one left out would keep its shipped values.
  for (Member& m : ms)
    EditAbilities(m, [&](qn_KillStreakData& d) {
      for (auto& a : d.killStreaksAbilities) {
        // Even with all abilities at one kill, a single kill unlocks just one, in list order: the
        // UAV takes one kill, the missile gust a second.
        a.KillsRequired = 1;
        a.WorkingTime = seconds;
      }
    });
}

// As QuickAbilities, with only `id` unlocking.
void OnlyAbility(std::vector<Member>& ms, AbilityType id, float seconds) {
  QuickAbilities(ms, seconds);
  for (Member& m : ms)
    EditAbilities(m, [&](qn_KillStreakData& d) {
      // The other entries stay in the list, only out of reach: the tests that use this credit one
      // kill, far below 99, so lookups by id still find them.
      for (auto& a : d.killStreaksAbilities)
        if (a.abilityID != id) a.KillsRequired = 99;
    });
}

// Friendly UAVs at work as m counts them: two that overlap give 2, and an enemy's adds nothing.
int ActiveAUVs(Member& m) { return Handler(m)->activeAUVs; }

// Hidden as the map has enemies before anything reveals them.
void HideItem(Member& viewer, Member& of) {
  // ItemOf gives null while the viewer has no character for `of`. ASSERT_NE leaves only this
  // helper, so the calling test runs on with the failure recorded.
  qn_MiniMapItem* item = ItemOf(viewer, of);
  ASSERT_NE(item, nullptr);
  viewer.On([&] {
    item->HideItem();
    return 0;
  });
}
bool ItemShown(Member& viewer, Member& of) {
  // A missing item also reads as not shown. The tests call HideItem on the same pair first, which
  // demands an item, so a false here means hidden rather than absent.
  qn_MiniMapItem* item = ItemOf(viewer, of);
  return item && item->itemShown();
}

// Each member counts the friendly UAVs, and enemies are hidden again only when that count falls to
// 0, not when the first UAV ends.
TEST(UAV, OverlappingFriendlyUAVsRevealEnemiesUntilTheLastEnds) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team1}});
  Member &a = m[0], &b = m[1], &c = m[2];
  QuickAbilities(m, 10);
  // Only enemies are registered.
  EXPECT_EQ(Handler(a)->enemysMiniMapItems.size(), 1u);
  // B faces both A and C; A lists B alone because C is on its own team.
  EXPECT_EQ(Handler(b)->enemysMiniMapItems.size(), 2u);
  HideItem(a, b);
  HideItem(c, b);
  HideItem(b, a);

  Kill(a);
  s.sim.Step();
  s.Press(a, KeyCode::Alpha5);
  EXPECT_TRUE(Handler(a)->isExecutingAbility);
  s.sim.RunFor(0.5);
  EXPECT_EQ(ExecuterNotices(a), (std::vector<std::string>{"FRIENDLY AUV IN AIR [friendly]"}));
  EXPECT_EQ(ExecuterNotices(c), (std::vector<std::string>{"FRIENDLY AUV IN AIR [friendly]"}));
  EXPECT_EQ(ExecuterNotices(b), (std::vector<std::string>{"ENEMY AUV IN AIR [enemy]"}));
  EXPECT_EQ(ActiveAUVs(a), 1);
  EXPECT_EQ(ActiveAUVs(c), 1);
  EXPECT_EQ(ActiveAUVs(b), 0);
  EXPECT_TRUE(ItemShown(a, b));
  EXPECT_TRUE(ItemShown(c, b));
  EXPECT_FALSE(ItemShown(b, a));  // the enemy's UAV shows nothing to B
  // About 2.5 s after the key: the use has ended but the UAV itself works for 10 s, so being busy
  // with an ability and having a UAV in the air are separate states.
  s.sim.RunFor(2);
  EXPECT_FALSE(Handler(a)->isExecutingAbility);  // the use ends 2 s after it arrived

  s.sim.RunFor(3);
  // Kills unlock abilities for the member who made them, so C needs one of its own before its key
  // does anything.
  Kill(c);
  s.sim.Step();
  s.Press(c, KeyCode::Alpha5);
  s.sim.RunFor(1);
  EXPECT_EQ(ActiveAUVs(a), 2);
  // Counted from A's key press, C's came at about 5.5 s. At 11.5 s A's 10 s are over, while C's
  // UAV lasts until about 15.5 s.
  s.sim.RunFor(5);  // A's UAV is over, C's still works
  EXPECT_EQ(ActiveAUVs(a), 1);
  EXPECT_TRUE(ItemShown(a, b));
  // About 16.5 s after A's key press, past the end of both UAVs.
  s.sim.RunFor(5);
  EXPECT_EQ(ActiveAUVs(a), 0);
  EXPECT_EQ(ActiveAUVs(c), 0);
  EXPECT_FALSE(ItemShown(a, b));
  EXPECT_FALSE(ItemShown(c, b));
}

// A respawn replaces the character and its minimap item. The registry has to drop the old item and
// take the new one, or a later UAV would have nothing to show.
TEST(UAV, AnEnemyWhoRespawnsIsRegisteredAgain) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member &a = m[0], &b = m[1];
  QuickAbilities(m, 5);
  // Run as B, so that Instance() is B's own game manager and the character destroyed is B's.
  b.On([] {
    qn_GameManager::Instance()->DestroyPlayer(false);
    return 0;
  });
  // Half a second is ample for the news to cross the 40 ms links and for A to update its list.
  s.sim.RunFor(0.5);
  EXPECT_TRUE(Handler(a)->enemysMiniMapItems.empty());
  b.On([] {
    qn_GameManager::Instance()->SpawnPlayerWithCurrentTeam();
    return 0;
  });
  s.sim.RunFor(0.5);
  ASSERT_EQ(Handler(a)->enemysMiniMapItems.size(), 1u);
  // Comparing pointers proves that the entry is the new character's item; the size alone would
  // also be 1 with a stale entry.
  EXPECT_EQ(Handler(a)->enemysMiniMapItems[0].item.get(), ItemOf(a, b));
  HideItem(a, b);
  Kill(a);
  s.sim.Step();
  s.Press(a, KeyCode::Alpha5);
  s.sim.RunFor(1);
  EXPECT_TRUE(ItemShown(a, b));
}

// With everyone on Team::All, one member's UAV counts as friendly for all of them: B gets the same
// notice and sees A, although A pressed the key.
TEST(UAV, InFreeForAllItWorksForEveryMember) {
  StreakSim s;
  auto m = s.Start({{"A", Team::All}, {"B", Team::All}}, "FFA");
  Member &a = m[0], &b = m[1];
  QuickAbilities(m, 5);
  HideItem(a, b);
  HideItem(b, a);
  Kill(a);
  s.sim.Step();
  s.Press(a, KeyCode::Alpha5);
  s.sim.RunFor(1);
  for (Member* x : {&a, &b}) {
    EXPECT_EQ(ExecuterNotices(*x), (std::vector<std::string>{"FRIENDLY AUV IN AIR [friendly]"})) << x->name;
    EXPECT_EQ(ActiveAUVs(*x), 1) << x->name;
  }
  EXPECT_TRUE(ItemShown(a, b));
  EXPECT_TRUE(ItemShown(b, a));
  // Six seconds after the key, past the 5 s of working time.
  s.sim.RunFor(5);
  EXPECT_FALSE(ItemShown(a, b));
}

// The search runs as m, so it finds only the missiles in m's own scene; each member drops its own
// set.
std::vector<qn_Missile*> Missiles(Member& m) {
  return m.On([] { return FindObjectsOfType<qn_Missile>(); });
}

// Using the gust takes two steps: the key only puts the map into waiting, and the point indicated
// there spends the ability and makes every member drop missiles.
TEST(MissileGust, ThePointChosenOnTheMapDropsMissilesOnEveryMember) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member &a = m[0], &b = m[1];
  QuickAbilities(m, 5);
  for (int i = 0; i < 5; ++i) Kill(a);  // one ability per kill: the gust is the second
  s.sim.Step();
  s.Press(a, KeyCode::Alpha6);
  auto* map = a.Get<qn_MiniMap>();
  ASSERT_TRUE(map->isWaiting());
  EXPECT_EQ(map->Value("cursor"), "icons/target_cursor");
  EXPECT_TRUE(a.On([] { return qn_Utility::BlockCursorForUser(); }));
  // Not spent until a point is chosen.
  EXPECT_TRUE(Ability(a, AbilityType::MissileGust)->Available);
  EXPECT_TRUE(Handler(a)->isExecutingAbility);

  const Vector3 point(10.f, 0.f, -5.f);
  a.On([&] {
    map->Indicate(point);
    return 0;
  });
  // No step is run after Indicate, so these checks show that the ability is spent and the pointer
  // given back within the call itself, not a frame later.
  EXPECT_TRUE(Ability(a, AbilityType::MissileGust)->Used);
  EXPECT_FALSE(Handler(a)->isExecutingAbility);
  EXPECT_FALSE(a.On([] { return qn_Utility::BlockCursorForUser(); }));
  EXPECT_EQ(map->Value("cursor"), "");
  // Even with a 0.5 s wait before each of the three, the last falls by 1.5 s; 40 ms of latency
  // still leaves it inside 1.6 s.
  s.sim.RunFor(1.6);  // three missiles, 0.2 to 0.5 s apart
  EXPECT_EQ(ExecuterNotices(a), (std::vector<std::string>{"FRIENDLY AIRSTREAK INCOMING [friendly]"}));
  EXPECT_EQ(ExecuterNotices(b), (std::vector<std::string>{"ENEMY AIRSTREAK INCOMING [enemy]"}));
  for (Member* x : {&a, &b}) {
    auto missiles = Missiles(*x);
    ASSERT_EQ(missiles.size(), 3u) << x->name;
    for (qn_Missile* missile : missiles) {
      const Vector3 p = x->On([&] { return missile->transform().position(); });
      // Height is taken out so that only the spread on the ground is measured. A missile at (13,
      // 95, -1) is off by (3, 95, 4), which flattens to a length of 5, within the 7 m allowed.
      Vector3 flat = p - point;
      flat.y = 0.f;
      EXPECT_LE(Vec3::Magnitude(flat), 7.f + 1e-3f) << x->name;
      EXPECT_LE(p.y, 100.f) << x->name;
      EXPECT_GT(p.y, 80.f) << x->name;  // falling from 100 m
      EXPECT_EQ(missile->IsNetwork, x == &b) << x->name;  // only the owner's explode for real
    }
  }
  // Both members dropped them from the same points.
  auto xs = [&](Member& x) {
    std::vector<float> v;
    for (qn_Missile* missile : Missiles(x)) v.push_back(x.On([&] { return missile->transform().position().x; }));
    // Sorted because the order in which each member finds its missiles need not match. Only x is
    // compared, since the height depends on when each member dropped them.
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(xs(a), xs(b));
}

// Until a point is chosen nothing is spent, so a death in between has to undo the waiting map, the
// blocked cursor and the executing flag while the ability stays available.
TEST(MissileGust, DyingWhileChoosingReleasesThePointerAndKeepsTheAbility) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member& a = m[0];
  OnlyAbility(m, AbilityType::MissileGust, 5);
  Kill(a);
  s.sim.Step();
  s.Press(a, KeyCode::Alpha6);
  auto* map = a.Get<qn_MiniMap>();
  ASSERT_TRUE(map->isWaiting());
  // This raises only the local death event; the cancelling is a reaction to that event, not to the
  // character being removed.
  Die(a);
  s.sim.Step();
  EXPECT_FALSE(map->isWaiting());
  EXPECT_FALSE(a.On([] { return qn_Utility::BlockCursorForUser(); }));
  EXPECT_FALSE(Handler(a)->isExecutingAbility);
  EXPECT_TRUE(Ability(a, AbilityType::MissileGust)->Available);
  EXPECT_FALSE(Ability(a, AbilityType::MissileGust)->Used);
  // It can be used again.
  s.Press(a, KeyCode::Alpha6);
  // The map can wait again only because the death cleared isExecutingAbility; a handler still busy
  // would ignore the key.
  EXPECT_TRUE(map->isWaiting());
}

qn_HelicopterSupportAI* Helicopter(Member& m) {
  return m.On([] { return FindInstance<qn_HelicopterSupportAI>(); });
}

// Gives -1 when m has no character. Real distances are never negative, so the callers can tell the
// two apart.
float DistanceToCharacter(Member& m, qn_HelicopterSupportAI* h) {
  return m.On([&] {
    GameObject* me = qn_GameManager::Instance()->LocalPlayer.get();
    return me ? Vec3::Distance(h->transform().position(), me->transform().position()) : -1.f;
  });
}

TEST(HelicopterSupport, FliesToItsCallerBeforeFiringAndGoesAfterItsTime) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member &a = m[0], &b = m[1];
  OnlyAbility(m, AbilityType::Helicopter, 40);
  // Its on-screen button does what its key does, once it is lit.
  auto press = [&] {
    a.On([&] {
      AbilityUI(a)->BindingOf(*Ability(a, AbilityType::Helicopter))->ExecuteThis();
      return 0;
    });
  };
  // Pressed before any kill: the locked button must do nothing, which the next checks confirm by
  // finding no helicopter.
  press();
  s.sim.RunFor(1);
  EXPECT_FALSE(Handler(a)->isExecutingAbility);
  EXPECT_EQ(Helicopter(a), nullptr);
  Kill(a);
  s.sim.Step();
  press();
  // Kept because the approach below takes a varying number of frames, while the working time is
  // checked from the call.
  const double called = s.sim.now();
  s.sim.RunFor(0.5);
  EXPECT_EQ(ExecuterNotices(a), (std::vector<std::string>{"FRIENDLY HELICOPTER SUPPORT IN COMING [friendly]"}));
  EXPECT_EQ(ExecuterNotices(b), (std::vector<std::string>{"ENEMY HELICOPTER SUPPORT IN COMING [enemy]"}));
  qn_HelicopterSupportAI* heli = Helicopter(a);
  ASSERT_NE(heli, nullptr);
  // Only the caller's copy is steered locally; the other member's takes its position from the
  // stream.
  EXPECT_TRUE(heli->drivesHere());
  ASSERT_NE(Helicopter(b), nullptr);
  EXPECT_FALSE(Helicopter(b)->drivesHere());
  EXPECT_GT(DistanceToCharacter(a, heli), 550.f);  // created 650 m away

  // It may fire only once it has come within altitudeFromTarget + 10 of its caller.
  float atFirstFire = -1.f, before = -1.f;
  // At most 1800 steps, so a helicopter that never arrives fails the assertion below instead of
  // looping forever. `before` ends up as the distance in the last frame without permission to
  // fire.
  for (int i = 0; i < 60 * 30 && atFirstFire < 0.f; ++i) {
    s.sim.Step();
    const float d = DistanceToCharacter(a, heli);
    if (heli->canFire) atFirstFire = d;
    else before = d;
  }
  ASSERT_GE(atFirstFire, 0.f) << "never came close";
  // The two checks bracket the crossing. Were altitudeFromTarget 30, the limit would be 40: a last
  // silent frame at 40.3 m and a first firing frame at 39.8 m would pass.
  EXPECT_LE(atFirstFire, heli->altitudeFromTarget + 10.f);
  EXPECT_GT(before, heli->altitudeFromTarget + 10.f);
  // The other member's copy follows the stream.
  const Vector3 there = a.On([&] { return heli->transform().position(); });
  const Vector3 copy = b.On([&] { return Helicopter(b)->transform().position(); });
  // The copy trails the original by the latency of the stream, so it only has to be near, not
  // equal.
  EXPECT_LT(Vec3::Distance(there, copy), 15.f);

  // After its time it flies back for 15 s and goes everywhere.
  s.sim.RunFor(called + 40.5 - s.sim.now());
  // The clock is now 40.5 s past the call however long the approach took: called at 10 and now at
  // 25, it ran 25.5 s more, to 50.5. That is half a second beyond the 40 s of working time.
  EXPECT_TRUE(heli->drawBack);
  EXPECT_NE(Helicopter(b), nullptr);
  // Reaches 55.5 s after the call, just past the 40 s of work and 15 s of flying back.
  s.sim.RunFor(15);
  EXPECT_EQ(Helicopter(a), nullptr);
  EXPECT_EQ(Helicopter(b), nullptr);
}

TEST(KillStreakEvent, UsesInAnotherMembersNameAndBadPayloadsAreDropped) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member &a = m[0], &b = m[1];
  const int actorA = a.client->localActorNumber();
  b.On([&] {
    auto send = [](NetTable t) {
      NetworkClient::Current().RaiseEvent(PropertiesKeys::KillStreakEvent, NetValue(std::move(t)),
                                          qn_RoomNetwork::EventsAll(), true);
    };
    // B sends this with A's number as the actor, and a use in another member's name is refused.
    send({{"abilityID", ToInt(AbilityType::UAV)}, {"actor", NetMember{actorA}}});
    // The sender is truthful here; the ability id 7 is what makes it unacceptable.
    send({{"abilityID", int32_t{7}}, {"actor", NetMember{NetworkClient::Current().localActorNumber()}}});
    // Sender and ability are in order, so only the positions can cause the refusal. The gust names
    // its user under "player", not "actor".
    send({{"abilityID", ToInt(AbilityType::MissileGust)},
          {"player", NetMember{NetworkClient::Current().localActorNumber()}},
          {"positions", std::vector<float>{1.f, 2.f}}});
    return 0;
  });
  s.sim.RunFor(1);
  for (Member* x : {&a, &b}) {
    EXPECT_TRUE(ExecuterNotices(*x).empty()) << x->name;
    EXPECT_EQ(ActiveAUVs(*x), 0);
    // One warning for each of the three events. B is checked too, because the events go to
    // everyone, their sender included.
    EXPECT_GE(x->log().Count(LogLevel::Warning), 3u) << x->name;
    EXPECT_TRUE(x->log().Contains(LogLevel::Warning, "KillStreakEvent with an invalid positions ignored"));
  }
}

TEST(KillStreakEvent, AnAbilityWithoutExecuterIsReportedEverywhereAndStaysInUse) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member &a = m[0], &b = m[1];
  QuickAbilities(m, 5);
  // Changed on every member, as each looks up the executer in its own asset when the event
  // arrives.
  for (Member& x : m)
    EditAbilities(x, [](qn_KillStreakData& d) { d.GetAbility(AbilityType::UAV)->abilityExecuter = ""; });
  Kill(a);
  s.sim.Step();
  s.Press(a, KeyCode::Alpha5);
  // Longer than the 2 s after which a normal use ends, so a flag still set below means the use is
  // stuck, not merely running.
  s.sim.RunFor(3);
  for (Member* x : {&a, &b})
    EXPECT_TRUE(x->log().Contains(LogLevel::Warning, "Ability: UAV doesn't have an executer logic.")) << x->name;
  EXPECT_TRUE(Handler(a)->isExecutingAbility);
  // A second use waits for the first, which never ends.
  s.Press(a, KeyCode::Alpha5);
  s.sim.RunFor(1);
  // Still one warning after the second press: no further event was sent while the first use holds
  // the handler.
  EXPECT_EQ(a.log().CountOf("Ability: UAV doesn't have an executer logic."), 1u);
}

}  // namespace
}  // namespace kelt_streak_test

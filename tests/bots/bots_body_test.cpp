/*
 * Checks how bots shoot, reload, throw grenades, take damage and choose what to do about a target,
 * by calling their methods directly in a simulated match. Each test or case builds a fresh Pair,
 * sets the fields the decision depends on, makes the call inside On, and runs the simulation on
 * where the effect needs time. The agent tests switch on DebugStates and read the branch taken
 * from DebugLine.
 */
#include "bots/bots_fixture.h"

#include "bots/qn_AIHitBox.h"
#include "platform/physics/navigation.h"

using namespace kelt_bots_test;

namespace {

// One device, one bot a team, both brains off: the test drives them.
struct Pair {
  BotSim s{51};
  Member ann;
  qn_AIShooterAgent* a = nullptr;  // Team1
  qn_AIShooterAgent* b = nullptr;  // Team2
  // A constructor cannot use ASSERT, so a failed setup leaves a and b null. This is why each test
  // checks both pointers before it uses them.
  explicit Pair(const char* mode = "TDM") {
    ann = s.Add("Ann", Quick);
    RoomOptions o;
    o.maxPlayers = 2;
    o.customRoomProperties = BotRules(mode);
    EXPECT_TRUE(s.match.Create(ann, o));
    s.LoadMap(ann);
    // Lets the match run for a second after the map loads, before the bots are looked up.
    s.sim.RunFor(1);
    ann.On([&] {
      auto all = FindObjectsOfType<qn_AIShooterAgent>(true);
      for (qn_AIShooterAgent* x : all) {
        // The agent and its navigation are both switched off, so neither moves or retargets the
        // bot between a test's steps.
        x->SetEnabled(false);
        x->navAgent()->SetEnabled(false);
      }
      if (all.size() == 2) {
        // The bots are told apart by team and not by their place in the list, so a is the Team1
        // bot whichever comes first.
        a = all[0]->AITeam == Team::Team2 ? all[1] : all[0];
        b = all[0]->AITeam == Team::Team2 ? all[0] : all[1];
      }
      return 0;
    });
  }
  template <class F>
  auto On(F&& f) { return ann.On(std::forward<F>(f)); }
};

TEST(BotWeapon, AFullMagazineThenAReloadOfAQuarterSecondAndItsSounds) {
  Pair p;
  ASSERT_TRUE(p.a && p.b);
  qn_AIShooterWeapon* w = p.a->weapon();
  ASSERT_GE(w->WeaponID, 0);
  const int magazine = w->Weapon()->Bullets;
  // The reload lasts a quarter second plus one gap for each reload sound. The checks below look
  // 0.1 s before that time and 0.1 s after it.
  const float reload = 0.25f + w->ReloadSoundGap * static_cast<float>(w->Weapon()->ReloadAudio.size());
  p.a->Target = p.b->AimTarget.get();
  p.a->CachedTargetDistance = 5.f;
  p.a->ObstacleBetweenTarget = false;  // the brain's last look may have seen a wall
  // With no grenades left, a shot cannot turn into a throw and upset the bullet count.
  w->Grenades = 0;
  auto shoot = [&](int times) {
    p.On([&] {
      for (int i = 0; i < times; ++i) {
        w->attackTime = 0.f;
        w->Fire(qn_AIShooterWeapon::FireReason::Forced);
      }
      return 0;
    });
  };
  shoot(magazine);
  EXPECT_EQ(w->bullets, 0);
  EXPECT_FALSE(w->canFire);
  // Firing during the reload must not take the count below zero.
  shoot(5);
  EXPECT_EQ(w->bullets, 0);
  p.s.sim.RunFor(reload - 0.1);
  EXPECT_FALSE(w->canFire);
  p.s.sim.RunFor(0.2);
  EXPECT_TRUE(w->canFire);
  EXPECT_EQ(w->bullets, magazine);
}

TEST(BotWeapon, GrenadesOnlyAfterSixShotsInARowAtATargetTwentyAway) {
  struct Case {
    float distance;
    int followingShoots;
    bool throws;
  };
  // The first case has shots enough but is just too near, the second is far enough but one shot
  // short, and the third sits exactly on both limits, 20 and 6.
  const Case cases[] = {{19.9f, 10, false}, {30.f, 5, false}, {20.f, 6, true}};
  for (const Case& c : cases) {
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    qn_AIShooterWeapon* w = p.a->weapon();
    EXPECT_EQ(w->Grenades, 3);
    p.a->Target = p.b->AimTarget.get();
    w->ForceFireWhenTargetClose = false;
    p.On([&] {
      // Stops at the first grenade gone. Where no throw is expected, all 400 tries must leave the
      // three grenades.
      for (int i = 0; i < 400 && w->Grenades == 3; ++i) {
        // Set again on every try, because firing and stepping the simulation may change these
        // values.
        p.a->CachedTargetDistance = c.distance;
        p.a->ObstacleBetweenTarget = false;
        w->attackTime = 0.f;
        w->bullets = 30;
        w->canFire = true;
        w->FollowingShoots = c.followingShoots;
        w->Fire(qn_AIShooterWeapon::FireReason::Forced);
        p.s.sim.Step();
      }
      return 0;
    });
    p.s.sim.RunFor(0.5);
    EXPECT_EQ(w->Grenades < 3, c.throws) << c.distance << " " << c.followingShoots;
  }
}

TEST(BotHealth, HitBoxesAndTeams) {
  struct Case {
    bool head;
    int damage;
    Team from;
    int health;  // afterwards, 0 when dead
  };
  // A head hit kills even with 1 damage, a body hit of 30 leaves 70 of 100, and the same hit from
  // the bot's own team takes nothing.
  const Case cases[] = {{true, 1, Team::Team2, 0}, {false, 30, Team::Team2, 70}, {false, 30, Team::Team1, 100}};
  for (const Case& c : cases) {
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    p.On([&] {
      for (qn_AIHitBox* box : p.a->GetComponentsInChildren<qn_AIHitBox>(true))
        if (box->isHead == c.head) {
          DamageData d;
          d.Damage = c.damage;
          d.ActorViewID = p.b->networkView()->viewID;
          d.KeltActor = p.b->BuildPlayer(true);
          // The attacker is always b; only the team in its record is changed, which gives a hit
          // from the bot's own side without a third bot.
          d.KeltActor->Team = c.from;
          d.Cause = DamageCause::Bot;
          box->ReceiveDamage(d);
          break;
        }
      return 0;
    });
    p.s.sim.RunFor(0.5);
    if (c.health == 0) {
      EXPECT_TRUE(p.a->health()->dead());
    } else {
      EXPECT_EQ(p.a->health()->Health, c.health);
    }
  }
}

TEST(BotAgent, RangeBoundaries) {
  struct Case {
    float distance;
    AIAgentState state;
    const char* trail;  // first step of the trail
  };
  // At FollowRange it follows, at LookRange it is in sight with the cover
  // override, at LosseRange it is lost.
  const Case cases[] = {{10.f, AIAgentState::Idle, "4"},      {10.01f, AIAgentState::Idle, "3"},
                        {25.f, AIAgentState::Idle, "5"},      {50.f, AIAgentState::Following, "0"},
                        {50.f, AIAgentState::Searching, "1"}, {50.f, AIAgentState::Idle, "2"}};
  // 10 and 10.01 fall on either side of one limit. At 50 the distance stays the same and the state
  // alone decides between three outcomes, of which only Idle drops the target.
  for (const Case& c : cases) {
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    p.On([&] {
      p.a->DebugStates = true;
      p.a->transform().SetPosition(Vector3(0.f, 0.f, 0.f));
      p.b->transform().SetPosition(Vector3(c.distance, 0.f, 0.f));
      p.a->Target = &p.b->transform();
      p.a->AgentState = c.state;
      p.a->TargetControll();
      return 0;
    });
    // Steps in the trail are separated by '&'. With a single step there is none to find, and
    // substr then returns the whole line.
    EXPECT_EQ(p.a->DebugLine.substr(0, p.a->DebugLine.find('&')), c.trail) << c.distance;
    if (std::string(c.trail) == "2") {
      EXPECT_FALSE(p.a->Target);
    }
  }
}

TEST(BotAgent, HalfHealthTakesCoverAndFires) {
  // 50 is exactly half and still counts as healthy enough to look; 49 is the first value that
  // takes cover.
  for (int health : {49, 50}) {
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    p.On([&] {
      p.a->DebugStates = true;
      p.a->agentBehave = AIAgentBehave::Pasive;
      p.a->health()->Health = health;
      p.a->transform().SetPosition(Vector3(0.f, 0.f, 0.f));
      p.b->transform().SetPosition(Vector3(15.f, 0.f, 0.f));
      p.a->Target = &p.b->transform();
      p.a->AgentState = AIAgentState::Idle;
      p.a->OnTargetInSight(false);
      return 0;
    });
    // 49: the cover branch (13-17 then 19 or 18); 50: looks (23).
    const bool looked = p.a->DebugLine.find("23") != std::string::npos;
    // One comparison covers both runs: step 23 must be in the trail at 50 and must be missing at
    // 49.
    EXPECT_EQ(looked, health == 50) << health << " " << p.a->DebugLine;
  }
}

}  // namespace

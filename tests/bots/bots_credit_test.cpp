#include "bots/bots_fixture.h"

#include "bots/qn_AIHitBox.h"
#include "player/qn_PlayerHealthManager.h"

using namespace kelt_bots_test;

namespace {

// A bot body on `m` by name (the live one).
qn_AIShooterAgent* BotNamed(Member& m, const std::string& name) {
  return m.On([&]() -> qn_AIShooterAgent* {
    for (qn_AIShooterAgent* a : FindObjectsOfType<qn_AIShooterAgent>(true))
      if (!a->death && a->AIName() == name) return a;
    return nullptr;
  });
}

int ViewOf(qn_AIShooterAgent* a) { return a && a->networkView() ? a->networkView()->viewID : 0; }

BotsStats StatOf(Member& m, const std::string& name) {
  for (auto& s : StatsOf(m))
    if (s.Name == name) return s;
  return BotsStats{};
}

GameObject* CharacterOf(Member& viewer, Member& owner) {
  const int id = owner.On([] { return qn_GameManager::LocalPlayerViewID(); });
  return viewer.On([&]() -> GameObject* {
    NetworkView* v = id > 0 ? viewer.client->FindView(id) : nullptr;
    return v ? &v->gameObject() : nullptr;
  });
}

// A free-for-all room of two members and two bots that stand still: the
// test deals every hit itself.
struct Still {
  BotSim s{31};
  std::vector<Member> m;
  std::vector<BotsStats> bots;
  Still() {
    m = s.Start({{"Ann", Team::None}, {"Bob", Team::None}}, BotRules("FFA"), 2);
    bots = StatsOf(m[0]);
    Run(0);
  }
  // Runs with the master's bots unarmed, respawned ones too: the test deals every hit.
  void Run(double seconds) {
    auto calm = [&] {
      m[0].On([] {
        for (qn_AIShooterWeapon* w : FindObjectsOfType<qn_AIShooterWeapon>(true)) w->WeaponID = -1;
        return 0;
      });
      return false;
    };
    calm();
    if (seconds > 0) s.sim.RunUntil(calm, seconds);
  }
};

TEST(BotCredit, EveryKillCountsOnceOnEveryMember) {
  Still w;
  ASSERT_EQ(w.bots.size(), 2u) << TextOf(w.m[0]);
  const std::string b0 = w.bots[0].Name, b1 = w.bots[1].Name;
  Member &ann = w.m[0], &bob = w.m[1];

  // Bot kills bot (the master deals the hit).
  ann.On([&] {
    BotNamed(ann, b1)->health()->DoDamage(500, "M4", Vec3::zero, ViewOf(BotNamed(ann, b0)), true, Team::None, false, 0);
    return 0;
  });
  w.Run(1);
  for (Member* x : {&ann, &bob}) {
    EXPECT_EQ(StatOf(*x, b0).Kills, 1) << x->name;
    EXPECT_EQ(StatOf(*x, b1).Deaths, 1) << x->name;
  }

  // A player (not the master) kills a bot through a hit box.
  w.Run(6);  // b1 is back
  qn_AIShooterAgent* onBob = BotNamed(bob, b1);
  ASSERT_NE(onBob, nullptr);
  bob.On([&] {
    auto* box = onBob->GetComponentsInChildren<qn_AIHitBox>(true).front();
    DamageData d;
    d.Damage = 500;
    d.GunID = 0;
    d.ActorViewID = qn_GameManager::LocalPlayerViewID();
    d.KeltActor = qn_GameManager::Instance()->LocalActor;
    box->ReceiveDamage(d);
    return 0;
  });
  w.Run(1);
  for (Member* x : {&ann, &bob}) {
    EXPECT_EQ(StatOf(*x, b1).Deaths, 2) << x->name;
    EXPECT_EQ(x->On([&] { return MatchNet::PlayerInt(*x->client->FindPlayer(bob.client->localActorNumber()), "Kills"); }), 1)
        << x->name;
  }

  // A bot kills a member who is not the master.
  GameObject* bobOnAnn = CharacterOf(ann, bob);
  ASSERT_NE(bobOnAnn, nullptr);
  ann.On([&] {
    DamageData d;
    d.Damage = 500;
    d.From = b0;
    d.Cause = DamageCause::Bot;
    d.GunID = 0;
    d.ActorViewID = ViewOf(BotNamed(ann, b0));
    d.KeltActor = BotNamed(ann, b0)->BuildPlayer(true);
    bobOnAnn->GetComponent<qn_PlayerHealthManager>()->GetDamage(d);
    return 0;
  });
  w.Run(1);
  for (Member* x : {&ann, &bob}) EXPECT_EQ(StatOf(*x, b0).Kills, 2) << x->name;

  // A bot's own grenade: a death and no kill.
  ann.On([&] {
    qn_AIShooterAgent* a = BotNamed(ann, b0);
    a->health()->DoDamage(500, "Grenade", Vec3::zero, ViewOf(a), true, Team::None, false, 0);
    return 0;
  });
  w.Run(1);
  for (Member* x : {&ann, &bob}) {
    EXPECT_EQ(StatOf(*x, b0).Kills, 2) << x->name;
    EXPECT_EQ(StatOf(*x, b0).Deaths, 1) << x->name;
  }
}

TEST(BotCredit, TwoFatalHitsInOneFrameGiveOneDeathAndOneKill) {
  Still w;
  const std::string b0 = w.bots[0].Name, b1 = w.bots[1].Name;
  Member &ann = w.m[0], &bob = w.m[1];
  auto hit = [&](Member& x) {
    x.On([&] {
      auto* box = BotNamed(x, b1)->GetComponentsInChildren<qn_AIHitBox>(true).front();
      DamageData d;
      d.Damage = 500;
      d.ActorViewID = qn_GameManager::LocalPlayerViewID();
      d.KeltActor = qn_GameManager::Instance()->LocalActor;
      box->ReceiveDamage(d);
      return 0;
    });
  };
  hit(ann);
  hit(bob);
  w.Run(1);
  const auto kills = [&](Member& x, Member& who) {
    return x.On([&] { return MatchNet::PlayerInt(*x.client->FindPlayer(who.client->localActorNumber()), "Kills"); });
  };
  for (Member* x : {&ann, &bob}) {
    EXPECT_EQ(StatOf(*x, b1).Deaths, 1) << x->name;
    EXPECT_EQ(kills(*x, ann) + kills(*x, bob), 1) << x->name;
  }
}

}  // namespace

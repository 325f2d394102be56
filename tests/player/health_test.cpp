#include "combat_fixture.h"

#include "core/game_texts.h"
#include "hud/qn_HitMarkerHud.h"
#include "hud/qn_KillFeedHud.h"
#include "player/qn_DeathZone.h"

using namespace kelt_combat_test;

namespace {

// The quick combat set-up with health regeneration on.
void QuickRegenerating(qn_GameData& g) {
  Quick(g);
  g.HealthRegeneration = true;
}

NetArgs Args(const std::vector<NetValue>& v) { return NetArgs(v.data(), v.size()); }

// A "SyncDamage" as `sender` would send it on `victim`'s view.
void SendSyncDamage(Member& sender, Member& victim, std::vector<NetValue> args) {
  GameObject* go = CharacterOf(sender, victim);
  ASSERT_NE(go, nullptr);
  sender.On([&] {
    go->GetComponent<NetworkView>()->RPC("SyncDamage", RpcTarget::AllBufferedViaServer, Args(args));
    return 0;
  });
}

// On `dealer`'s device: a bot of `team` hits `victim`'s character copy.
bool BotHit(Member& dealer, Member& victim, int damage, const std::string& bot, Team team) {
  GameObject* copy = CharacterOf(dealer, victim);
  return dealer.On([&] {
    DamageData d;
    d.Damage = damage;
    d.From = bot;
    d.Cause = DamageCause::Bot;
    KeltPlayer rec;
    rec.Name = bot;
    rec.isRealPlayer = false;
    rec.Team = team;
    d.KeltActor = rec;
    return copy->GetComponent<qn_PlayerHealthManager>()->GetDamage(d);
  });
}

std::vector<NetValue> Damage(int damage, const std::string& killer, DamageCause cause, int sender = 0) {
  return {NetValue(int32_t{damage}), NetValue(killer),  NetValue(ToInt(cause)), NetValue(Vector3(0.f)),
          NetValue(false),           NetValue(int32_t{0}), NetValue(NetMember{sender})};
}

}  // namespace

TEST(HitBoxes, MultiplierFloorsAndOnlyTheHeadIsAHeadShot) {
  struct Case {
    float multiplier, damage;
    int expected;
  } cases[] = {{10.f, 34.f, 340}, {1.5f, 25.f, 37}, {1.f, 0.f, 0}, {0.5f, 3.f, 1}, {1e30f, 1e30f, INT_MAX}};
  for (auto& c : cases) EXPECT_EQ(ScaledDamage(c.multiplier, c.damage), c.expected) << c.multiplier << " x " << c.damage;
}

TEST(SyncDamageRules, SenderMustBeEntitledToTheCause) {
  NetPlayer a, b;
  a.actorNumber = 1;
  a.nickName = "A";
  b.actorNumber = 2;
  b.nickName = "B";
  struct Case {
    DamageCause cause;
    std::string killer;
    const NetPlayer* sender;
    bool master;
    bool allowed;
  } cases[] = {
      {DamageCause::Player, "A", &a, false, true},      // the killer's own hit
      {DamageCause::Player, "A", &b, true, false},      // nobody deals in another's name, the master neither
      {DamageCause::Explosion, "B", &b, false, true},
      {DamageCause::Bot, "Bot John", &b, true, true},   // bots are the master's
      {DamageCause::Bot, "Bot John", &a, false, false},
      {DamageCause::FallDamage, "B", &b, false, true},  // victim B owns the character (actor 2)
      {DamageCause::Fire, "A", &b, false, true},        // a burn, reported by the victim in the thrower's name
      {DamageCause::Fire, "A", &a, false, false},
      {DamageCause::Map, "", &a, true, false},
  };
  for (auto& c : cases)
    EXPECT_EQ(qn_PlayerHealthManager::SenderMayDeal(c.cause, c.killer, *c.sender, 2, c.master), c.allowed)
        << EnumName(c.cause) << " by " << c.sender->nickName;
}

TEST(HealthHud, BarFillsByTheFractionOfMaxHealthAndTheTextIsUnchanged) {
  EXPECT_FLOAT_EQ(qn_PlayerHealthManager::HealthFraction(75.f, 150.f), 0.5f);
  EXPECT_FLOAT_EQ(qn_PlayerHealthManager::HealthFraction(200.f, 150.f), 1.f);
  EXPECT_FLOAT_EQ(qn_PlayerHealthManager::HealthFraction(-3.f, 150.f), 0.f);
  EXPECT_FLOAT_EQ(qn_PlayerHealthManager::HealthFraction(50.f, 0.f), 0.f);
  EXPECT_EQ(qn_PlayerHealthManager::HealthText(75.9f, 150.f), "75<size=12>/150</size>");
}

// The road of one kill by hit boxes: body then head, every copy agrees,
// one credit, one kill-feed line on every member, a respawn with protection.
TEST(Health, OneKillIsAppliedAlikeEverywhereAndCreditedOnce) {
  CombatSim s;
  auto cfg = [](qn_GameData& g) {
    Quick(g);
    g.SpawnProtectedTime = 3;
    g.PlayerRespawnTime = 3.f;
  };
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team2}}, FightRules("TDM"), cfg);
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  HitBox(a, b, "Spine", 28);  // protected: refused at the dealer's gate
  s.sim.RunFor(0.5);
  EXPECT_FLOAT_EQ(HealthValue(b, b), 100.f);
  s.sim.RunFor(2.5);
  HitBox(a, b, "Spine", 28);
  s.sim.RunFor(0.5);
  for (Member* m : {&a, &b, &c}) EXPECT_FLOAT_EQ(HealthValue(*m, b), 72.f) << m->client->nickName();
  EXPECT_EQ(a.Get<qn_HitMarkerHud>()->hits(), 1);
  EXPECT_EQ(b.Get<qn_HealthHud>()->healthText(), "72<size=12>/100</size>");
  const int before = static_cast<int>(FeedLines(c, {"A", "B"}));
  HitBox(a, b, "Head", 34);  // x10
  s.sim.RunFor(0.5);
  for (Member* m : {&a, &b, &c}) {
    auto* h = HealthOf(*m, b);
    if (h) {
      EXPECT_TRUE(h->dead) << m->client->nickName();  // or already gone
    }
    EXPECT_EQ(FeedLines(*m, {"A", "B"}), static_cast<size_t>(before + 1)) << m->client->nickName();
    EXPECT_TRUE(m->Get<qn_KillFeedHud>()->entries().back().headShot);
  }
  EXPECT_EQ(PlayerInt(c, a, "Kills"), 1);
  EXPECT_EQ(PlayerInt(c, a, "Score"), 75);  // kill + head shot
  EXPECT_EQ(PlayerInt(c, b, "Deaths"), 1);
  EXPECT_EQ(PlayerInt(c, b, "Kills"), 0);
  EXPECT_EQ(a.On([] { return qn_KillFeed::Instance()->localKillsQueque().size(); }), 1u);
  EXPECT_EQ(b.hud()->Value("killCam"), "shown");
  // Respawn after PlayerRespawnTime, protected again.
  ASSERT_TRUE(s.sim.RunUntil([&] { return HealthOf(a, b) && !HealthOf(a, b)->dead; }, 5));
  EXPECT_EQ(b.hud()->Value("killCam"), "hidden");
  s.sim.RunFor(0.3);
  HitBox(a, b, "Spine", 28);
  s.sim.RunFor(0.5);
  EXPECT_FLOAT_EQ(HealthValue(b, b), 100.f);
}

TEST(Health, HalfAPointLeftIsDeathButOneSurvives) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  for (Member* m : {&a, &b}) HealthOf(*m, b)->health = 11.f;
  HitBox(a, b, "Spine", 10);
  s.sim.RunFor(0.5);
  EXPECT_FLOAT_EQ(HealthValue(a, b), 1.f);
  EXPECT_FALSE(HealthOf(b, b)->dead);
  for (Member* m : {&a, &b}) HealthOf(*m, b)->health = 10.5f;
  HitBox(a, b, "Spine", 10);
  s.sim.RunFor(0.3);
  EXPECT_TRUE(!HealthOf(b, b) || HealthOf(b, b)->dead);
}

TEST(Health, TwoFatalHitsInOneFrameGiveOneDeathAndOneKiller) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  HitBox(b, a, "Spine", 150);
  HitBox(c, a, "Spine", 150);
  s.sim.RunFor(1);
  EXPECT_EQ(PlayerInt(a, b, "Kills") + PlayerInt(a, c, "Kills"), 1);
  EXPECT_EQ(PlayerInt(b, a, "Deaths"), 1);
  const bool byB = PlayerInt(a, b, "Kills") == 1;
  for (Member* m : {&a, &b, &c}) {
    EXPECT_EQ(FeedLines(*m, {byB ? "B" : "C", "A"}), 1u) << m->client->nickName();
    EXPECT_EQ(FeedLines(*m, {byB ? "C" : "B", "</color> <color"}), 0u) << m->client->nickName();
  }
}

TEST(Health, RegenerationStopsAtMaxHealthAndEveryCopyEndsThere) {
  CombatSim s;
  auto cfg = QuickRegenerating;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"), cfg);
  Member &a = ms[0], &b = ms[1];
  for (Member* m : {&a, &b}) HealthOf(*m, b)->maxHealth = 150.f;
  for (Member* m : {&a, &b}) HealthOf(*m, b)->health = 150.f;
  HitBox(a, b, "Spine", 40);
  s.sim.RunFor(1);
  EXPECT_FLOAT_EQ(HealthValue(a, b), 110.f);
  s.sim.RunFor(4);  // the regeneration delay
  EXPECT_GT(HealthValue(b, b), 110.f);
  s.sim.RunFor(20);
  EXPECT_FLOAT_EQ(HealthValue(b, b), 150.f);
  EXPECT_FLOAT_EQ(HealthValue(a, b), 150.f);
  EXPECT_FLOAT_EQ(b.Get<qn_HealthHud>()->fill(), 1.f);
  EXPECT_EQ(b.Get<qn_HealthHud>()->healthText(), "150<size=12>/150</size>");
}

// A hit that lands while the owner regenerates. Every copy must agree on
// whether it kills: a copy behind the owner's healing would die alone (a
// kill with no death), one that overwrote a hit with a later health value
// would outlive the owner (a death with no kill).
TEST(Health, AHitDuringRegenerationKillsOnEveryCopyOrOnNone) {
  for (double wait : {0.3, 0.9, 1.6, 2.4, 3.1}) {
    CombatSim s;
    auto cfg = QuickRegenerating;
    auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"), cfg);
    Member &a = ms[0], &b = ms[1];
    HitBox(a, b, "Spine", 50);
    s.sim.RunFor(3.6 + wait);  // into the regeneration, a different moment each time
    // Just enough for the dealer's copy: it kills there, and must kill on
    // the owner's too.
    HitBox(a, b, "Spine", static_cast<int>(HealthValue(a, b)) + 1);
    s.sim.RunFor(1.0);
    auto gone = [&](Member& viewer) {
      qn_PlayerHealthManager* h = HealthOf(viewer, b);
      return !h || h->dead;
    };
    EXPECT_EQ(gone(a), gone(b)) << "after " << wait << " s of regeneration";
    EXPECT_EQ(PlayerInt(a, a, "Kills"), PlayerInt(a, b, "Deaths")) << "after " << wait << " s of regeneration";
  }
}

TEST(Health, LateJoinersCopyMatchesTheOwnersHealth) {
  CombatSim s;
  auto cfg = QuickRegenerating;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"), cfg);
  Member &a = ms[0], &b = ms[1];
  // Hits and regenerations that would sum to a death if replayed alone.
  HitBox(a, b, "Spine", 60);
  s.sim.RunFor(20);
  HitBox(a, b, "Spine", 60);
  s.sim.RunFor(5.5);
  Member c = s.Add("C", cfg);
  s.Enter(c);
  s.sim.RunFor(1);
  ASSERT_NE(HealthOf(c, b), nullptr);
  EXPECT_FALSE(HealthOf(c, b)->dead);
  EXPECT_NEAR(HealthValue(c, b), HealthValue(b, b), 3.5f);
  // Live hits land on the late copy too.
  HitBox(a, b, "Spine", 10);
  s.sim.RunFor(0.5);
  EXPECT_NEAR(HealthValue(c, b), HealthValue(b, b), 3.5f);
  s.sim.RunFor(30);
  EXPECT_FLOAT_EQ(HealthValue(c, b), 100.f);
}

TEST(Health, NoDamageOnceTheRoundIsOver) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  a.gm()->GameFinish = true;
  HitBox(a, b, "Spine", 30);
  s.sim.RunFor(0.5);
  EXPECT_FLOAT_EQ(HealthValue(b, b), 100.f);
}

TEST(Health, FallAndSuicideAreHighlightedUnderTheVictimsNameWithoutCredit) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  b.On([&] {
    HealthOf(b, b)->GetFallDamage(150);
    return 0;
  });
  s.sim.RunFor(0.5);
  for (Member* m : {&a, &b}) EXPECT_EQ(FeedLines(*m, {"B", std::string(qn_GameTexts::DeathByFall)}), 1u);
  ASSERT_TRUE(s.sim.RunUntil([&] { return HealthOf(a, a) && HealthOf(b, b) && !HealthOf(b, b)->dead; }, 8));
  a.On([&] { return HealthOf(a, a)->Suicide(); });
  s.sim.RunFor(0.5);
  for (Member* m : {&a, &b}) EXPECT_EQ(FeedLines(*m, {"A", std::string(qn_GameTexts::CommittedSuicide)}), 1u);
  EXPECT_EQ(PlayerInt(b, a, "Kills"), 0);
  EXPECT_EQ(PlayerInt(b, b, "Kills"), 0);
  EXPECT_EQ(PlayerInt(b, a, "Deaths"), 1);
  EXPECT_EQ(PlayerInt(a, b, "Deaths"), 1);
  for (Member* m : {&a, &b}) EXPECT_FALSE(m->log().ContainsSubstring("dropped: the sender may not announce it"));
}

TEST(Health, BotKillIsAnnouncedByItsVictim) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  // A bot on the master (A) shoots B's copy.
  EXPECT_TRUE(BotHit(a, b, 200, "Bot John", Team::Team1));
  s.sim.RunFor(0.5);
  for (Member* m : {&a, &b}) EXPECT_EQ(FeedLines(*m, {"Bot John", "B"}), 1u) << m->client->nickName();
  for (Member* m : {&a, &b}) EXPECT_FALSE(m->log().ContainsSubstring("dropped"));
}

TEST(FriendlyFire, BotsAndPlayersSpareTheirOwnTeamOnTheMaster) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  // On master A, a bot of B's team shoots B's copy: refused, whatever A's team.
  EXPECT_FALSE(BotHit(a, b, 30, "Bot Ann", Team::Team2));
  s.sim.RunFor(0.5);
  EXPECT_FLOAT_EQ(HealthValue(b, b), 100.f);
}

TEST(PeerChecks, ForgedDamageAndHealthAreDroppedWithALogLine) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  SendSyncDamage(c, a, Damage(50, "B", DamageCause::Player));      // C deals in B's name
  SendSyncDamage(c, a, Damage(50, "Bot", DamageCause::Bot));       // C is not the master
  SendSyncDamage(c, a, Damage(50, "C", DamageCause::FallDamage));  // only A falls for A
  SendSyncDamage(c, a, Damage(5000, "C", DamageCause::Player));    // over the ceiling
  auto badCause = Damage(50, "C", DamageCause::Player);
  badCause[2] = NetValue(int32_t{2});  // names no cause
  SendSyncDamage(c, a, badCause);
  s.sim.RunFor(0.5);
  for (Member* m : {&a, &b, &c}) EXPECT_FLOAT_EQ(HealthValue(*m, a), 100.f) << m->client->nickName();
  EXPECT_EQ(b.log().CountOf("SyncDamage from C, who may not send it, ignored"), 3u);
  EXPECT_TRUE(b.log().Contains(LogLevel::Warning, "SyncDamage with an invalid damage ignored"));
  EXPECT_TRUE(b.log().Contains(LogLevel::Warning, "SyncDamage with an invalid cause ignored"));
  // Health values only from the owner.
  GameObject* copy = CharacterOf(c, a);
  c.On([&] {
    copy->GetComponent<NetworkView>()->RPC("PickUpHealth", RpcTarget::Others, {NetValue(1.f)});
    return 0;
  });
  s.sim.RunFor(0.5);
  EXPECT_FLOAT_EQ(HealthValue(b, a), 100.f);
  EXPECT_TRUE(b.log().Contains(LogLevel::Warning, "PickUpHealth from a member that does not control the view ignored"));
}

TEST(DeathZone, SpawnProtectionOnlyDelaysTheDeath) {
  CombatSim s;
  auto cfg = [](qn_GameData& g) {
    Quick(g);
    g.SpawnProtectedTime = 8;
  };
  auto ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"), cfg);
  Member& a = ms[0];
  // The Outpost's death zone lies below the map.
  Place(a, a, Vector3(0.f, -20.f, 0.f));
  std::vector<std::string> shown;
  for (int i = 0; i < 60 * 5; ++i) {
    s.sim.Step();
    const std::string& t = a.Get<qn_HealthHud>()->killZoneText();
    if (!t.empty() && (shown.empty() || shown.back() != t)) shown.push_back(t);
  }
  ASSERT_GE(shown.size(), 5u);
  EXPECT_NE(shown[0].find("<color=red><size=25>05</size>s</color>"), std::string::npos);
  EXPECT_NE(shown[4].find("<size=25>01</size>"), std::string::npos);
  s.sim.RunFor(1.2);
  EXPECT_FALSE(HealthOf(a, a)->dead);  // 00: the suicide was refused, and is retried
  ASSERT_TRUE(s.sim.RunUntil([&] { return !HealthOf(a, a) || HealthOf(a, a)->dead; }, 4));
  EXPECT_FALSE(a.Get<qn_HealthHud>()->killZoneShown());
}

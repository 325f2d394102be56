// Every member sees every other player move, crouch, switch weapons, shoot
// and block their weapons, over links with latency and loss; the stream
// refuses what it cannot trust.

#include "movement_fixture.h"

#include "core/game_data.h"
#include "hud/qn_MiniMapItem.h"
#include "hud/qn_NamePlate.h"
#include "killstreak/qn_KillStreakHandler.h"
#include "platform/engine/presentation.h"
#include "player/qn_DamageArea.h"
#include "player/qn_NetworkGun.h"
#include "player/qn_PlayerAnimations.h"
#include "player/qn_PlayerNetwork.h"
#include "weapons/qn_Projectile.h"

#include <cmath>

using namespace kelt_combat_test;

namespace {

qn_PlayerNetwork* SyncOf(Member& viewer, Member& owner) {
  GameObject* go = CharacterOf(viewer, owner);
  return go ? go->GetComponent<qn_PlayerNetwork>() : nullptr;
}

// The third-person weapon `viewer` shows in `owner`'s hand (null: none).
qn_NetworkGun* ShownGun(Member& viewer, Member& owner) {
  qn_PlayerNetwork* s = SyncOf(viewer, owner);
  if (!s) return nullptr;
  qn_NetworkGun* shown = nullptr;
  int active = 0;
  for (auto& g : s->NetworkGuns)
    if (g && g->gameObject().activeSelf()) {
      shown = g.get();
      ++active;
    }
  return active == 1 ? shown : nullptr;
}

int ActiveGuns(Member& viewer, Member& owner) {
  int n = 0;
  for (auto& g : SyncOf(viewer, owner)->NetworkGuns) n += g && g->gameObject().activeSelf();
  return n;
}

Animator* BodyAnimator(Member& viewer, Member& owner) {
  qn_PlayerNetwork* s = SyncOf(viewer, owner);
  return s && s->m_PlayerAnimation ? s->m_PlayerAnimation->m_animator.get() : nullptr;
}

// Streams on every link lose `loss` of their messages.
struct Lossy : CombatSim {
  explicit Lossy(double loss, uint64_t seed = 31) : CombatSim(seed, false) {
    cloud.SetDefaultLinkConditions(LinkConditions{0.05, 0.02, loss});
  }
};

constexpr double kInterval = 0.1;  // the stream's send interval
// Sender to service to receiver: two links of at most 0.07 s each.
constexpr double kRelay = 2 * 0.07;

}  // namespace

TEST(PlayerSync, MovementStanceWeaponAndShotsReachTwoMembersWithinAnInterval) {
  Lossy s(0.1);
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team1}, {"C", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  Teleport(a, kLane);
  Drive(a, {0.f, 1.f, true});
  s.sim.RunFor(1.0);
  // Running: both copies within a short gap of the owner (one interval plus
  // the latency behind at 7 m/s), in the running state, facing the same way.
  const Vector3 owner = Feet(a);
  for (Member* viewer : {&b, &c}) {
    GameObject* copy = CharacterOf(*viewer, a);
    ASSERT_NE(copy, nullptr);
    const Vector3 seen = viewer->On([&] { return copy->transform().position(); });
    // The copy closes on the newest position (LerpSpeed 12/s): at 7 m/s it
    // trails by about v/12 plus an interval and the latency, and one more
    // interval when the link lost the newest stream message (10% loss).
    EXPECT_LT(Vec3::Distance(seen, owner), 3.2f) << viewer->client->nickName();
    EXPECT_EQ(SyncOf(*viewer, a)->bodyState, PlayerState::Running);
    EXPECT_GT(Vec3::Magnitude(SyncOf(*viewer, a)->velocity), 5.f);
  }
  // Stop, then crouch (crouching at a run would slide): the stance arrives
  // within one interval plus the latency.
  Drive(a, {});
  s.sim.RunFor(0.8);
  Drive(a, {0.f, 0.f, false, true});
  s.sim.RunFor(kInterval + kRelay);
  for (Member* viewer : {&b, &c}) {
    EXPECT_EQ(SyncOf(*viewer, a)->bodyState, PlayerState::Crouching) << viewer->client->nickName();
    EXPECT_EQ(BodyAnimator(*viewer, a)->GetInteger("BodyState"), ToInt(PlayerState::Crouching));
  }
  Drive(a, {});
  // Weapon switch to the pistol: each copy shows it, alone.
  qn_GunManager* g = GunsOf(a);
  Press(s, a, KeyCode::Alpha2);
  ASSERT_TRUE(s.sim.RunUntil([&] { return g->GetCurrentGunID() == 1; }, 3));
  s.sim.RunFor(1.5);  // drawn
  for (Member* viewer : {&b, &c}) {
    qn_NetworkGun* shown = ShownGun(*viewer, a);
    ASSERT_NE(shown, nullptr) << viewer->client->nickName();
    EXPECT_EQ(shown->GetWeaponID(), 1);
    EXPECT_EQ(SyncOf(*viewer, a)->CurrenGun.get(), shown);
    EXPECT_EQ(BodyAnimator(*viewer, a)->GetInteger("GunType"), ToInt(GunType::Pistol));
  }
  // A shot: each copy replays it with an effect-only bullet, its sound and the pistol's fire animation.
  std::vector<size_t> before;
  for (Member* viewer : {&b, &c}) before.push_back(BodyAnimator(*viewer, a)->CountOf("Play", "PistolFire"));
  a.device->input().SetMouseButton(0, true);
  s.sim.Step();
  a.device->input().SetMouseButton(0, false);
  s.sim.RunFor(kInterval + kRelay);
  EXPECT_GE(g->GetCurrentWeapon()->shotsFired(), 1);
  size_t i = 0;
  for (Member* viewer : {&b, &c}) {
    EXPECT_EQ(BodyAnimator(*viewer, a)->CountOf("Play", "PistolFire"), before[i++] + 1) << viewer->client->nickName();
    qn_NetworkGun* shown = ShownGun(*viewer, a);
    EXPECT_TRUE(shown->m_BulletData.isNetwork);
    EXPECT_EQ(shown->m_BulletData.Damage, 0.f);
    EXPECT_FALSE(shown->gameObject().GetComponent<AudioSource>()->played().empty());
  }
}

TEST(PlayerSync, ALateJoinerSeesTheWeaponInHandAndTheBlockedState) {
  for (bool blocked : {false, true}) {
    CombatSim s;
    auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
    Member &a = ms[0], &b = ms[1];
    qn_GunManager* g = GunsOf(a);
    if (blocked) a.On([&] { g->BlockAllWeapons(); return 0; });
    s.sim.RunFor(0.5);
    EXPECT_EQ(ActiveGuns(b, a), blocked ? 0 : 1);
    Member late = s.Add("D", Quick);
    s.Enter(late);
    s.sim.RunFor(1);
    JoinTeam(late, Team::Team2);
    s.sim.RunFor(1.5);
    qn_PlayerNetwork* seen = SyncOf(late, a);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->isWeaponBlocked, blocked);
    if (blocked) {
      EXPECT_EQ(ActiveGuns(late, a), 0);
      EXPECT_EQ(BodyAnimator(late, a)->GetInteger("GunType"), -1);
      // Released: the weapon in hand shows again.
      a.On([&] { g->ReleaseWeapons(true); return 0; });
      s.sim.RunFor(1.0);
      EXPECT_FALSE(seen->isWeaponBlocked);
    }
    qn_NetworkGun* shown = ShownGun(late, a);
    ASSERT_NE(shown, nullptr) << "blocked " << blocked;
    EXPECT_EQ(shown->GetWeaponID(), g->GetCurrentGunID());
  }
}

TEST(PlayerSync, LossNeverLeavesACopyAtAStaleStanceForLong) {
  Lossy s(0.3, 41);
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  Teleport(a, kLane);
  s.sim.RunFor(0.5);
  int worst = 0;
  for (int flip = 0; flip < 12; ++flip) {
    const bool crouch = flip % 2 == 0;
    Drive(a, {0.f, 0.f, false, crouch});
    const PlayerState want = crouch ? PlayerState::Crouching : PlayerState::Idle;
    int intervals = 0;
    while (SyncOf(b, a)->bodyState != want && intervals < 20) {
      s.sim.RunFor(kInterval);
      ++intervals;
    }
    worst = std::max(worst, intervals);
    s.sim.RunFor(0.3);
  }
  EXPECT_LE(worst, 6) << "seed " << s.sim.seed();
}

TEST(PlayerSync, AMolotovThrownThroughTheReplayBurnsARemoteVictimAndCreditsTheThrower) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  qn_GunManager* g = GunsOf(a);
  a.On([&] {
    g->PlayerEquip[2] = g->GetGunOnListById(4);  // the molotov in the lethal slot
    return 0;
  });
  Press(s, a, KeyCode::Alpha3);
  ASSERT_TRUE(s.sim.RunUntil([&] { return g->GetCurrentGunID() == 4; }, 3));
  Teleport(a, kLane);
  Teleport(b, kLane + Vector3(0.f, 0.f, 6.f));
  s.sim.RunFor(1.0);
  ASSERT_NE(ShownGun(b, a), nullptr);
  ASSERT_EQ(ShownGun(b, a)->GetWeaponID(), 4);
  // Low on every copy, so the burn's kill shows on every member.
  for (Member* m : {&a, &b}) HealthOf(*m, b)->health = 10.f;
  // The throw as A's gun reports it: from above B's feet, straight down.
  const Vector3 above = Feet(b) + Vector3(0.f, 1.5f, 0.f);
  a.On([&] {
    SyncOf(a, a)->IsFireGrenade(0.f, above, Quat::LookRotation(Vec3::down, Vec3::forward), Vec3::zero);
    return 0;
  });
  ASSERT_TRUE(s.sim.RunUntil([&] { return HealthValue(b, b) <= 0.f; }, 8)) << "seed " << s.sim.seed();
  s.sim.RunFor(1.0);
  EXPECT_EQ(PlayerInt(a, a, "Kills"), 1);
  EXPECT_EQ(FeedLines(b, {"A", "B"}), 1u);
}

TEST(PlayerSync, TeamMatesAndEnemiesAreShownApartAndTakeDamageByTheRoomsRule) {
  struct Case {
    const char* mode;
    bool friendlyFire;
    Team bTeam;
    bool mate;         // B's copy on A is presented as a team-mate
    bool takesDamage;  // ... and accepts damage
  } cases[] = {
      {"TDM", false, Team::Team1, true, false},
      {"TDM", true, Team::Team1, true, true},
      {"TDM", false, Team::Team2, false, true},
      {"FFA", false, Team::None, false, true},
  };
  for (auto& k : cases) {
    CombatSim s;
    auto ms = s.Start({{"A", Team::Team1}, {"B", k.bTeam}}, FightRules(k.mode, k.friendlyFire),
                      Quick);
    Member &a = ms[0], &b = ms[1];
    s.sim.RunFor(1.5);
    qn_PlayerNetwork* copy = SyncOf(a, b);
    ASSERT_NE(copy, nullptr) << k.mode;
    EXPECT_EQ(HealthOf(a, b)->DamageEnabled, k.takesDamage) << k.mode << " ff " << k.friendlyFire;
    EXPECT_EQ(copy->namePlate->visible(), k.mate) << k.mode;
    EXPECT_EQ(copy->namePlate->text(), "B");
    EXPECT_EQ(copy->gameObject().name(), "B");
  }
}

TEST(PlayerSync, EnemyIconsShowWhileTheyFireUnlessAUAVOrTheSettingSaysOtherwise) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  qn_PlayerNetwork* copy = SyncOf(a, b);
  qn_MiniMapItem* icon = copy->miniMapItem.get();
  ASSERT_NE(icon, nullptr);
  struct Step {
    const char* what;
    bool fire, aim;
    int uavs;  // friendly UAVs working
    bool setting;
    bool shown;
  } steps[] = {
      {"idle", false, false, 0, true, false},
      {"firing", true, false, 0, true, true},
      {"idle again", false, false, 0, true, false},
      {"firing aimed", true, true, 0, true, true},
      {"idle under a UAV: left as it was", false, false, 1, true, true},
      {"idle, setting off: left as it was", false, false, 0, false, true},
      {"aiming", false, true, 0, true, false},
  };
  for (auto& st : steps) {
    a.On([&] {
      qn_PlayerNetwork::MiniMap() = {st.setting};
      qn_KillStreakHandler::Instance()->activeAUVs = st.uavs;
      return 0;
    });
    b.device->input().SetMouseButton(0, st.fire);
    b.device->input().SetMouseButton(1, st.aim);
    s.sim.RunFor(0.6);
    EXPECT_EQ(icon->itemShown(), st.shown) << st.what;
  }
}

TEST(PlayerSync, OnlyTheOwnerMayCallItsCharactersWeaponCalls) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  s.sim.RunFor(0.5);
  GameObject* aOnC = CharacterOf(c, a);
  Animator* body = BodyAnimator(b, a);
  const size_t fires = body->CountOf("Play", "RifleFire");
  // C speaks for A's character: B ignores every call and logs it.
  c.On([&] {
    NetworkView* v = aOnC->GetComponent<NetworkView>();
    v->RPC("FireSync", RpcTarget::Others, {NetValue(ToInt(GunType::Machinegun)), NetValue(Vector3(0.f))});
    v->RPC("RPCSetWBlocked", RpcTarget::Others, {NetValue(true)});
    return 0;
  });
  s.sim.RunFor(0.5);
  EXPECT_EQ(body->CountOf("Play", "RifleFire"), fires);
  EXPECT_FALSE(SyncOf(b, a)->isWeaponBlocked);
  EXPECT_TRUE(b.log().Contains("FireSync from a member who does not own this character ignored"));
  // A's own calls with bad arguments are dropped too; a grenade type only warns.
  a.On([&] {
    NetworkView* v = CharacterOf(a, a)->GetComponent<NetworkView>();
    v->RPC("FireSync", RpcTarget::Others, {NetValue(ToInt(GunType::Machinegun)), NetValue(Vector3(NAN, 0.f, 0.f))});
    v->RPC("FireSync", RpcTarget::Others, {NetValue(std::string("x"))});
    v->RPC("FireSync", RpcTarget::Others, {NetValue(ToInt(GunType::Grenade)), NetValue(Vector3(0.f))});
    v->RPC("FireSync", RpcTarget::Others, {NetValue(99), NetValue(Vector3(0.f))});
    v->RPC("SyncOffAmmoGrenade", RpcTarget::Others, {NetValue(false)});
    return 0;
  });
  s.sim.RunFor(0.5);
  EXPECT_EQ(body->CountOf("Play", "RifleFire"), fires);
  EXPECT_TRUE(b.log().Contains("Not defined weapon type to sync bullets."));
  EXPECT_TRUE(b.log().Contains("Gun type is not grenade, can't desactive it: Machinegun"));
}

// The stream a remote copy reads, value by value: wrong types stop the
// read there, values out of range or not finite keep the last good ones.
TEST(PlayerSync, TheStreamRefusesWhatItCannotTrust) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  s.sim.RunFor(0.5);
  qn_PlayerNetwork* copy = SyncOf(b, a);
  const std::vector<NetValue> good = {Vector3(1.f, 0.f, 2.f), 90.f, Vector3(1.f, 1.6f, 12.f), Quat::identity,
                                      int32_t(3), true, int32_t(1), int32_t(9), Vector3(0.f, 0.f, 4.f)};
  struct Case {
    const char* what;
    size_t index;
    NetValue value;
    bool keepsBody, keepsGun, keepsVelocity;
  } cases[] = {
      {"a good update", 99, NetValue(), false, false, false},
      {"body state out of range", 4, NetValue(int32_t(7)), true, false, false},
      {"weapon id past the catalogue", 6, NetValue(int32_t(500)), false, true, false},
      {"weapon state 5 (no member)", 7, NetValue(int32_t(5)), false, false, false},
      {"velocity not finite", 8, NetValue(Vector3(INFINITY, 0.f, 0.f)), false, false, true},
      {"a float for the body state ends the read", 4, NetValue(2.5f), true, true, true},
      {"a short stream", 5, NetValue(), false, true, true},
  };
  for (auto& k : cases) {
    b.On([&] {
      copy->bodyState = PlayerState::Idle;
      copy->networkGunID = 0;
      copy->velocity = Vec3::zero;
      NetStream st;
      st.ResetForWrite();
      for (size_t i = 0; i < good.size(); ++i) {
        if (i == k.index && k.value.isNull()) break;
        st.SendNext(i == k.index ? k.value : good[i]);
      }
      st.ResetForRead();
      copy->OnNetworkSerialize(st, NetMessageInfo{a.client->localActorNumber(), nullptr, 0.0, nullptr});
      return 0;
    });
    EXPECT_EQ(copy->bodyState, k.keepsBody ? PlayerState::Idle : PlayerState::Crouching) << k.what;
    EXPECT_EQ(copy->networkGunID, k.keepsGun ? 0 : 1) << k.what;
    EXPECT_EQ(copy->velocity.z, k.keepsVelocity ? 0.f : 4.f) << k.what;
  }
}

/*
 * Fires pooled bullets at box colliders on a single device and checks hits, damage records, reuse
 * of pooled objects and explosion falloff. A Range sets up the device, the update manager and the
 * pool; Fire takes a bullet from the pool and gives it a shot record, and Run ticks the device so
 * that it flies. Nothing moves until Run is called, so results of a flight are read after it.
 * Target components keep the damage they receive, while decals and the device log show the other
 * effects of a hit.
 */
#include "gun_fixture.h"

#include "platform/engine/log.h"
#include "platform/physics/physics.h"
#include "weapons/qn_Bullet.h"
#include "weapons/qn_ExplosionDamage.h"
#include "weapons/qn_ObjectPooling.h"

using namespace kelt_gun_test;

namespace {

// Keeps a copy of each damage record it is handed, because the reference is only good during the
// call and the tests read the values after the run.
class Target : public Component, public IKeltDamageable {
 public:
  std::vector<DamageData> hits;
  void ReceiveDamage(DamageData& d) override { hits.push_back(d); }
};

// The order of the members matters: the scope needs a finished device, and the constructor body
// creates its objects inside that scope. On the way out the scope ends before the device does.
struct Range {
  Device device{"range"};
  DeviceScope scope{device};
  qn_ObjectPooling* pool = nullptr;

  Range() {
    GameObject::Create("UpdateManager").AddComponent<qn_UpdateManager>();
    pool = &GameObject::Create("Pool").AddComponent<qn_ObjectPooling>();
    pool->RegisterObject("bullet", "Bullet", 10);
    pool->RegisterObject("decalc", "DecalConcrete", 4);
    pool->RegisterObject("blood", "Blood", 4);
  }
  GameObject& Wall(const Vector3& at, const Vector3& size, const std::string& tag = "Concrete") {
    GameObject& w = GameObject::Create("Wall");
    w.SetTag(tag);
    w.transform().SetPosition(at);
    w.AddComponent<BoxCollider>().SetSize(size);
    return w;
  }
  // The bullet is placed by the pool first and gets its record through SetUp afterwards. The
  // pointer stays the pool's: after enough further shots the same bullet is handed out again under
  // a caller that still holds it.
  qn_Bullet* Fire(const Vector3& from, const Vector3& dir, float speed, bool network = false, float damage = 30.f) {
    GameObject* go = pool->Instantiate("bullet", from, Quat::LookRotation(dir));
    qn_Bullet* b = go->GetComponent<qn_Bullet>();
    BulletData d;
    d.Damage = damage;
    d.Speed = speed;
    d.Position = from;
    d.WeaponID = 4;
    d.isNetwork = network;
    KeltPlayer shooter;
    shooter.Name = "A";
    shooter.Team = Team::Team1;
    d.KeltActor = shooter;
    b->SetUp(d);
    return b;
  }
  void Run(double seconds, double dt) {
    // The small margin absorbs rounding in the summed time. Without it, 0.2 s in steps of 1/60
    // could run a 13th tick when the sum of twelve falls just short of 0.2.
    for (double t = 0; t < seconds - 1e-9; t += dt) device.Tick(dt);
  }
};

}  // namespace

TEST(Bullets, NoWallIsThinEnoughToPassAtAnySpeedOrFrameRate) {
  // At 10 fps and 900 m/s a bullet covers 90 m in one tick, against a wall 0.02 m thick. Checking
  // only the end positions would miss it, so the path between them has to be tested.
  for (double fps : {10.0, 30.0, 144.0})
    for (float speed : {200.f, 900.f}) {
      Range r;
      r.Wall(Vector3(0.f, 0.f, 10.f), Vector3(4.f, 4.f, 0.02f));
      qn_Bullet* b = r.Fire(Vector3(0.f), Vec3::forward, speed);
      r.Run(0.5, 1.0 / fps);
      EXPECT_TRUE(b->hasHit) << fps << " fps, " << speed << " m/s";
      EXPECT_FALSE(b->gameObject().activeSelf());
      EXPECT_LT(b->transform().position().z, 10.02f);
      const PoolObject* decals = r.pool->FindPool("decalc");
      ASSERT_NE(decals, nullptr);
      EXPECT_TRUE(decals->PoolList[0]->activeSelf()) << "a concrete decal marks the hit";
      // The wall is centred at z = 10 and 0.02 thick, so its near face lies at 10 - 0.01 = 9.99,
      // where the decal belongs. A new Range for each case makes slot 0 the first decal used.
      EXPECT_NEAR(decals->PoolList[0]->transform().position().z, 9.99f, 0.02f);
    }
}

TEST(Bullets, AHitBoxTakesTheRecordsDamageAndAReplayDealsNothing) {
  for (bool network : {false, true}) {
    Range r;
    GameObject& box = r.Wall(Vector3(0.f, 0.f, 8.f), Vector3(0.5f, 0.5f, 0.5f), "BodyPart");
    Target& t = box.AddComponent<Target>();
    r.Fire(Vector3(0.f), Vec3::forward, 300.f, network, 28.9f);
    r.Run(0.2, 1.0 / 60.0);
    if (network) {
      // A shot marked as a network one is a replay of somebody else's, so the target must get no
      // call at all, not a call with zero damage.
      EXPECT_TRUE(t.hits.empty());
      continue;
    }
    ASSERT_EQ(t.hits.size(), 1u);
    EXPECT_EQ(t.hits[0].Damage, 28);  // truncated
    EXPECT_EQ(t.hits[0].Cause, DamageCause::Player);
    EXPECT_EQ(t.hits[0].From, "A");
    EXPECT_EQ(t.hits[0].GunID, 4);
    ASSERT_TRUE(t.hits[0].KeltActor);
    EXPECT_EQ(t.hits[0].KeltActor->Team, Team::Team1);
  }
}

TEST(Bullets, ABotIsNotHurtByItselfAndARecordlessShotIsLogged) {
  Range r;
  GameObject& bot = r.Wall(Vector3(0.f, 0.f, 8.f), Vector3(0.5f, 0.5f, 0.5f), "AI");
  bot.SetName("A");  // the shooter's own name
  Target& t = bot.AddComponent<Target>();
  r.Fire(Vector3(0.f), Vec3::forward, 300.f);
  r.Run(0.2, 1.0 / 60.0);
  EXPECT_TRUE(t.hits.empty());
  qn_Bullet* b = r.Fire(Vector3(0.f), Vec3::forward, 300.f);
  // The shooter is removed after SetUp while the bullet is still on its way, so the lack of one is
  // met at the moment of the hit: a warning and no damage.
  b->bulletData.KeltActor.reset();
  r.Run(0.2, 1.0 / 60.0);
  EXPECT_TRUE(t.hits.empty());
  EXPECT_TRUE(r.device.log().Contains(LogLevel::Warning, "Kelt actor has not been assigned"));
}

TEST(Pool, ARingOfTenHandsOutTheOldestOnTheEleventhEvenInFlight) {
  Range r;
  std::vector<qn_Bullet*> taken;
  // No tick runs between the shots, so the first bullet is still in flight when the eleventh
  // request comes round to it.
  for (int i = 0; i < 11; ++i) taken.push_back(r.Fire(Vector3(0.f, 100.f, 0.f), Vec3::up, 50.f));
  EXPECT_EQ(taken[10], taken[0]);
  EXPECT_NE(taken[9], taken[0]);
  // CurrentPool is the index of the next slot to hand out: eleven requests on a ring of ten leave
  // it at 11 - 10 = 1.
  EXPECT_EQ(r.pool->FindPool("bullet")->CurrentPool, 1);
  EXPECT_EQ(r.pool->Instantiate("nothing", Vector3(0.f), Quat::identity), nullptr);
  EXPECT_TRUE(r.device.log().Contains(LogLevel::Warning, "Object nothing has not been register for pooling."));
  EXPECT_FALSE(r.pool->RegisterObject("empty", "Bullet", 0));
  EXPECT_FALSE(r.pool->RegisterObject("none", "", 3));
  EXPECT_TRUE(r.device.log().Contains(LogLevel::Warning,
                                      "Can't pooled the prefab for: none because the prefab has not been assigned."));
}

TEST(Pool, ABulletHandedOutAgainKeepsFlyingPastItsOldDeadline) {
  Range r;
  qn_Bullet* b = r.Fire(Vector3(0.f, 100.f, 0.f), Vec3::up, 10.f);
  r.Run(4.0, 0.1);
  // The ring wraps round to the same bullet: a new flight.
  for (int i = 0; i < 9; ++i) r.Fire(Vector3(0.f, 200.f, 0.f), Vec3::up, 10.f);
  qn_Bullet* again = r.Fire(Vector3(0.f, 100.f, 0.f), Vec3::up, 10.f);
  ASSERT_EQ(again, b);
  // This is six seconds after the first shot but two into the second. The last check shows a
  // flight is over within 5.5 s, so a timer left from the first one would have switched the bullet
  // off by now.
  r.Run(2.0, 0.1);
  EXPECT_TRUE(b->gameObject().activeSelf());
  r.Run(3.5, 0.1);
  EXPECT_FALSE(b->gameObject().activeSelf());
}

TEST(Explosions, DamageFallsOffWithDistanceAndTruncates) {
  // The expected value is damage x (radius - distance) / radius, cut to a whole number: 50 x (50 -
  // 10) / 50 = 40, and at 49.9 the remaining 0.1 becomes 0. Beyond the radius the result is 0, not
  // negative, and a radius of 0 gives 0 instead of a division by zero.
  struct Case {
    float damage, radius, distance;
    int expected;
  } cases[] = {{50, 50, 10, 40}, {50, 50, 49.9f, 0}, {50, 50, 0, 50}, {50, 50, 60, 0},
               {100, 6, 3, 50},  {100, 0, 0, 0},     {50.7f, 50, 0, 50},
               // A damage beyond an int gives the most an int holds, never a wrapped value.
               {1e30f, 10, 0, 2147483647}, {1e30f, 10, 5, 2147483647}};
  for (auto& c : cases)
    EXPECT_EQ(qn_ExplosionDamage::Falloff(c.damage, c.radius, c.distance), c.expected)
        << c.damage << " at " << c.distance << " of " << c.radius;
}

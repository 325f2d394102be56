/*
 * Plays team and free-for-all matches between several simulated members and checks who is hurt,
 * who gets the credit and whether the members' copies agree. Each member has a device with its own
 * characters, so a test names both the viewer and the owner when it asks for a character or its
 * health. Damage is started inside On, which runs code on one member's device, and the simulation
 * then has to run for a while before the result can be read on the others. The helpers deal damage
 * by explosion, fire or knife directly, and the last test goes the whole way from the mouse
 * button.
 */
#include "player/combat_fixture.h"

#include "core/game_texts.h"
#include "player/qn_DamageArea.h"
#include "weapons/qn_Bullet.h"
#include "weapons/qn_ExplosionDamage.h"
#include "weapons/qn_ObjectPooling.h"
#include "weapons/qn_Projectile.h"

using namespace kelt_combat_test;

namespace {

// The record is read on the member's own device, since LocalActor means whoever is local there.
// The callers fetch it before they enter another member's On.
KeltPlayer RecordOf(Member& m) {
  return m.On([] { return qn_GameManager::Instance()->LocalActor; });
}

// On `dealer`'s device, an explosion `offset` from `victim`'s copy, thrown by `thrower`.
void ExplodeNear(Member& dealer, Member& victim, Member& thrower, Vector3 offset = Vector3(0.8f, 0.f, 0.f)) {
  // This is the victim as the dealer's device sees it, and the explosion is placed relative to
  // that copy, not to the victim's own character.
  GameObject* target = CharacterOf(dealer, victim);
  // A failed ASSERT returns from this helper only. The calling test carries on and would then fail
  // on its health checks as well.
  ASSERT_NE(target, nullptr);
  const KeltPlayer rec = RecordOf(thrower);
  dealer.On([&] {
    GameObject* go = Instantiate("Explosion", target->transform().position() + offset, Quat::identity);
    BulletData shot;
    shot.Damage = 100.f;
    shot.WeaponID = 3;
    shot.WeaponName = "Grenade";
    shot.KeltActor = rec;
    go->GetComponent<qn_ExplosionDamage>()->SetUp(shot, qn_GameManager::LocalPlayerViewID());
    // On hands back what its callback returns; this 0 is not used.
    return 0;
  });
}

// On `victim`'s device, a burning molotov at its feet thrown by `thrower`.
GameObject* BurnAt(Member& victim, Member& thrower) {
  GameObject* me = CharacterOf(victim, victim);
  const KeltPlayer rec = RecordOf(thrower);
  return victim.On([&] {
    GameObject* go = Instantiate("MolotovFire", me->transform().position(), Quat::identity);
    // The second argument is true when thrower and victim are different members, found by
    // comparing addresses, so both references must point into the same list of members.
    go->GetComponent<qn_DamageArea>()->SetInfo(rec.Name, &thrower != &victim, rec, 4);
    // The fire goes on burning after this returns. A caller that needs it to end must destroy it
    // on the victim's device, where it was created.
    return go;
  });
}

void Knife(Member& dealer, Member& victim) {
  GameObject* go = CharacterOf(dealer, victim);
  ASSERT_NE(go, nullptr);
  const KeltPlayer rec = RecordOf(dealer);
  dealer.On([&] {
    auto* part = go->transform().Find("RemoteObjects/Model/Spine")->gameObject().GetComponent<qn_BodyPart>();
    // The body part on the dealer's copy is called directly, so no swing or aim is involved and
    // only the rules for damage are tested.
    part->GetDamage(60.f, dealer.client->nickName(), DamageCause::Player, Vector3(0.f), 2, &rec);
    return 0;
  });
}

void Heal(std::vector<Member>& ms) {
  // Health is held separately by each device's copy, so all pairs of viewer and owner are reset. A
  // character that a device doesn't have at the moment gives null and is passed over.
  for (auto& viewer : ms)
    for (auto& owner : ms)
      if (auto* h = HealthOf(viewer, owner)) h->health = 100.f;
}

enum class Kind { Bullet, Knife, Grenade, OwnGrenade, Molotov };
const char* Name(Kind k) {
  switch (k) {
    case Kind::Bullet: return "bullet";
    case Kind::Knife: return "knife";
    case Kind::Grenade: return "grenade";
    case Kind::OwnGrenade: return "own grenade";
    case Kind::Molotov: return "molotov";
  }
  return "";
}

// Who hurts whom, by weapon, in team deathmatch with friendly fire off and
// on, and in free-for-all. A grenade spares its thrower's team (friendly
// fire or not); a molotov burns as its thrower's.
struct FriendlyFireCase {
  // The index into hurt is the mode number that FriendlyFireTable takes. In free-for-all there are
  // no teams, and mate then only chooses whether B or C is the dealer.
  Kind kind;
  bool mate;     // dealer and victim share a team (in TDM)
  bool hurt[3];  // TDM friendly fire off, TDM on, FFA
};
// The two grenade rows differ from the bullet rows in the middle column: a team-mate's grenade
// does nothing even with friendly fire on. The own grenade has one row because A is both thrower
// and victim, so the choice of dealer plays no part.
constexpr FriendlyFireCase kFriendlyFire[] = {
    {Kind::Bullet, true, {false, true, true}},   {Kind::Bullet, false, {true, true, true}},
    {Kind::Knife, true, {false, true, true}},    {Kind::Knife, false, {true, true, true}},
    {Kind::Grenade, true, {false, false, true}}, {Kind::Grenade, false, {true, true, true}},
    {Kind::OwnGrenade, true, {true, true, true}},
    {Kind::Molotov, true, {false, true, true}},  {Kind::Molotov, false, {true, true, true}},
};

void FriendlyFireTable(int mode) {
  const char* modes[] = {"TDM, friendly fire off", "TDM, friendly fire on", "FFA"};
  CombatSim s(13);
  const bool ffa = mode == 2;
  auto ms = s.Start({{"A", ffa ? Team::None : Team::Team1}, {"B", ffa ? Team::None : Team::Team1},
                     {"C", ffa ? Team::None : Team::Team2}},
                    FightRules(ffa ? "FFA" : "TDM", mode == 1));
  // These references point into the vector, so it must not grow or be reassigned while they are in
  // use.
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  for (auto& k : kFriendlyFire) {
    Member& dealer = k.mate ? b : c;  // A is the victim
    // The rows share one match, so the damage of the row before is undone on all copies first.
    // Otherwise A would start below 100 and count as hurt.
    Heal(ms);
    s.sim.RunFor(0.3);
    GameObject* fire = nullptr;
    switch (k.kind) {
      case Kind::Bullet: HitBox(dealer, a, "Spine", 20); break;
      case Kind::Knife: Knife(dealer, a); break;
      case Kind::Grenade: ExplodeNear(dealer, a, dealer); break;
      case Kind::OwnGrenade: ExplodeNear(a, a, a); break;
      case Kind::Molotov: fire = BurnAt(a, dealer); break;
    }
    s.sim.RunFor(1.2);
    // The fire must be gone before the next row heals A, or its flames would be counted against
    // the next weapon. It is destroyed on A's device, where BurnAt made it.
    if (fire) a.On([&] { Destroy(fire); return 0; });
    s.sim.RunFor(0.3);
    const bool hurt = HealthValue(a, a) < 100.f;
    EXPECT_EQ(hurt, k.hurt[mode]) << modes[mode] << ": " << Name(k.kind) << (k.mate ? " of a team-mate" : " of an enemy");
    // The outcome is read from A's own copy, and C's copy must hold the same number, whoever dealt
    // the damage.
    EXPECT_FLOAT_EQ(HealthValue(c, a), HealthValue(a, a)) << "copies agree";
  }
}

}  // namespace

TEST(FriendlyFire, TeamDeathMatchWithFriendlyFireOff) { FriendlyFireTable(0); }
TEST(FriendlyFire, TeamDeathMatchWithFriendlyFireOn) { FriendlyFireTable(1); }
TEST(FriendlyFire, FreeForAll) { FriendlyFireTable(2); }

TEST(Explosions, AWallAtBothHeightsShieldsAndALowWallDoesNot) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  Place(a, b, Vector3(-7.5f, 0.f, 10.f));
  auto wall = [&](float height) {
    return a.On([&] {
      GameObject& w = GameObject::Create("Wall");
      // Half the height as the centre stands the wall on the ground, from 0 up to its height. At z
      // = 8 it lies between the blast at z = 7 and B at z = 10.
      w.transform().SetPosition(Vector3(-7.5f, height / 2.f, 8.f));
      w.AddComponent<BoxCollider>().SetSize(Vector3(3.f, height, 0.2f));
      return &w;
    });
  };
  GameObject* high = wall(3.f);
  ExplodeNear(a, b, a, Vector3(0.f, 0.f, -3.f));
  s.sim.RunFor(0.5);
  EXPECT_FLOAT_EQ(HealthValue(b, b), 100.f);
  // The high wall has to go before the low one is tried, or it would go on shielding B. Both exist
  // on A's device alone, which is where the explosion runs.
  a.On([&] { Destroy(high); return 0; });
  wall(0.4f);  // only the low ray is blocked
  ExplodeNear(a, b, a, Vector3(0.f, 0.f, -3.f));
  s.sim.RunFor(0.5);
  EXPECT_FLOAT_EQ(HealthValue(b, b), 50.f);  // 100 x (6 - 3) / 6
}

TEST(Explosions, AMemberWaitingToRespawnIsSkippedAndTheOthersAreHit) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  Place(a, c, Vector3(-7.5f, 0.f, 10.f));
  HitBox(a, b, "Head", 50);
  s.sim.RunFor(0.5);
  ASSERT_EQ(CharacterOf(a, b), nullptr);  // dead and gone
  // B has no character on A's device now. The search for targets must note that in the log and go
  // on to C, not stop at the first member it can't find.
  ExplodeNear(a, c, a);
  s.sim.RunFor(0.5);
  EXPECT_LT(HealthValue(c, c), 100.f);
  EXPECT_TRUE(a.log().Contains("This Player B is not found"));
}

TEST(Explosions, AnotherMembersGrenadeCopyOnlyShows) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  // On C's device a copy of A's grenade goes off next to B's copy.
  GameObject* target = CharacterOf(c, b);
  c.On([&] {
    GameObject* go = Instantiate("FragGrenade", target->transform().position() + Vector3(0.5f, 1.f, 0.f), Quat::identity);
    BulletData copy;
    copy.isNetwork = true;
    copy.Damage = 0.f;
    // The lookup can come back empty, in which case a blank record is used in its place.
    copy.KeltActor = qn_GameManager::Instance()->GetKeltPlayer("A") ? *qn_GameManager::Instance()->GetKeltPlayer("A")
                                                                    : KeltPlayer{};
    go->GetComponent<qn_Projectile>()->SetUp(copy);
    return 0;
  });
  s.sim.RunFor(4.5);
  // B's own health and A's view of it are both checked, because damage dealt from C's device would
  // have to arrive at these copies.
  EXPECT_FLOAT_EQ(HealthValue(b, b), 100.f);
  EXPECT_FLOAT_EQ(HealthValue(a, b), 100.f);
}

TEST(Molotov, AKillByAnotherMembersFireIsTheThrowers) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1];
  // Health is written straight into each copy and nothing sends it on, so both are set to 20 to
  // start level. That is low enough for the fire to kill within the four seconds run below.
  HealthOf(b, b)->health = 20.f;
  HealthOf(a, b)->health = 20.f;
  // A's molotov copy burns on B's machine: the copy names its thrower.
  GameObject* me = CharacterOf(b, b);
  const KeltPlayer thrower = RecordOf(a);
  b.On([&] {
    GameObject* go = Instantiate("MolotovBottle", me->transform().position() + Vector3(0.f, 0.3f, 0.f), Quat::identity);
    BulletData copy;
    copy.isNetwork = true;
    copy.WeaponID = 4;
    copy.KeltActor = thrower;
    go->GetComponent<qn_Projectile>()->SetUp(copy);
    // Explode is called directly so that the fire starts at B's feet at once, without waiting for
    // the bottle to land.
    go->GetComponent<qn_Projectile>()->Explode(me->transform().position(), Quat::identity);
    return 0;
  });
  s.sim.RunFor(4);
  EXPECT_EQ(PlayerInt(a, a, "Kills"), 1);
  EXPECT_EQ(PlayerInt(a, b, "Deaths"), 1);
  for (Member* m : {&a, &b}) {
    // B's own machine runs the fire, so a burn without a thrower's name could pass for a suicide.
    // Each feed must have one line naming both A and B and none with the suicide text.
    EXPECT_EQ(FeedLines(*m, {"A", "B"}), 1u) << m->client->nickName();
    EXPECT_EQ(FeedLines(*m, {std::string(qn_GameTexts::CommittedSuicide)}), 0u);
  }
}

TEST(RoundEnd, FusesAndFlamesStopDealingDamageWhenTheRoundIsOver) {
  CombatSim s;
  NetTable rules = RoomRules("TDM", 8, 100);
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, rules);
  Member &a = ms[0], &b = ms[1];
  GameObject* target = CharacterOf(a, b);
  const KeltPlayer rec = RecordOf(a);
  a.On([&] {
    GameObject* go = Instantiate("FragGrenade", target->transform().position() + Vector3(0.5f, 0.2f, 0.f), Quat::identity);
    BulletData shot;
    shot.Damage = 100.f;
    shot.WeaponID = 3;
    shot.KeltActor = rec;
    auto* p = go->GetComponent<qn_Projectile>();
    p->TimeToExploit = 8;  // goes off after the round
    p->SetUp(shot);
    return 0;
  });
  BurnAt(b, a);
  s.sim.RunFor(1.5);
  const float burnt = HealthValue(b, b);
  // The fire has to be seen hurting B during the round. Without this check the equal values at the
  // end would also fit a fire that never worked.
  EXPECT_LT(burnt, 100.f);
  // Each device keeps its own round timer, so the health to compare with is taken only when both
  // have finished.
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish; }, 10));
  const float atEnd = HealthValue(b, b);
  s.sim.RunFor(4);
  EXPECT_FLOAT_EQ(HealthValue(b, b), atEnd);
  EXPECT_FLOAT_EQ(HealthValue(a, b), atEnd);
}

// The road of one kill from the trigger: a real shot, a real bullet, the hit
// box, "SyncDamage", death on every member, one credit.
TEST(RoadOfOneKill, FromTheTriggerToTheKillFeed) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team1}}, FightRules("TDM"));
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  Place(a, a, Vector3(-7.5f, 0.f, -10.f), 0.f);
  Place(a, b, Vector3(-7.5f, 0.2f, 10.f), 180.f);  // the camera's line crosses B's spine
  s.sim.RunFor(0.5);                                // B's stream has caught up with the place
  qn_Gun* rifle = GunsOf(a)->GetCurrentWeapon();
  ASSERT_NE(rifle, nullptr);
  // The spread range is changed and restored as the gun is used, so its default is zeroed along
  // with the current value to keep the shot on the camera's line.
  rifle->spreadMinMax = rifle->defaultSpreadRange = Vector2(0.f);
  // The button is down for one step only, which gives the single shot counted below.
  a.device->input().SetMouseButton(0, true);
  s.sim.Step();
  a.device->input().SetMouseButton(0, false);
  s.sim.RunFor(0.5);
  EXPECT_EQ(rifle->shotsFired(), 1);
  // The shot lands (on the body or, now that B's copy stands where B
  // stands, the head, which kills at once) and every member agrees.
  EXPECT_LT(HealthValue(b, b), 100.f);
  EXPECT_FLOAT_EQ(HealthValue(c, b), HealthValue(b, b));
  // If the first shot has already killed B, this burst finds nobody there; otherwise it finishes
  // the job. Either way one kill and one feed line are expected.
  a.device->input().SetMouseButton(0, true);
  s.sim.RunFor(0.5);
  a.device->input().SetMouseButton(0, false);
  s.sim.RunFor(0.5);
  for (Member* m : {&a, &b, &c}) EXPECT_EQ(FeedLines(*m, {"A", "B"}), 1u) << m->client->nickName();
  EXPECT_EQ(PlayerInt(c, a, "Kills"), 1);
  EXPECT_EQ(PlayerInt(c, b, "Deaths"), 1);
  // The killer's team earns one point, read on C, who took no part in the fight.
  EXPECT_EQ(RoomIntOf(c, "rTs1"), 1);  // the team point
}

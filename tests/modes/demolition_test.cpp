// Demolition across members with latency: taking the bomb, planting with a
// held key, the shared countdown, defusing, the elimination rules, the
// rounds of a match, and peers that are not trusted.

#include "player/combat_fixture.h"

#include "core/extensions.h"
#include "core/properties_keys.h"
#include "hud/qn_DemolitionUI.h"
#include "modes/qn_Demolition.h"
#include "modes/qn_DemolitionBomb.h"
#include "modes/qn_DemolitionBombEffects.h"
#include "modes/qn_DemolitionBombManager.h"
#include "modes/qn_DemolitionBombZone.h"
#include "player/qn_PlayerSettings.h"
#include "platform/engine/time.h"

using namespace kelt_combat_test;

namespace {

const Vector3 kBombStart{0.f, 0.25f, 26.5f};  // Outpost's bombStart
const Vector3 kZoneA{-12.f, 0.05f, -16.f};
const Vector3 kAway1{6.f, 0.25f, -24.f}, kAway2{-6.f, 0.25f, 24.f};  // each base, in no zone

struct DmRoom {
  CombatSim s;
  std::vector<Member> ms;
  // Members in teams in a demolition room of "rG" = rounds; the first round
  // has started and every character stands in its base.
  void Start(const std::vector<std::pair<std::string, Team>>& names, int rounds,
             TerroristWinRequire rule = TerroristWinRequire::DefuseBomb, bool settle = true) {
    for (auto& [n, t] : names) ms.push_back(s.Add(n, Quick));
    s.Create(ms[0], RoomRules("DM", 600, rounds));
    s.LoadMap(ms[0]);
    for (size_t i = 1; i < ms.size(); ++i) s.Enter(ms[i]);
    for (Member& m : ms) m.Get<qn_Demolition>()->terroristWinRequire = rule;
    s.sim.RunFor(1);
    for (size_t i = 0; i < ms.size(); ++i) JoinTeam(ms[i], names[i].second);
    ASSERT_TRUE(s.sim.RunUntil([&] { return AllSpawnedForRound(); }, 6)) << "seed " << s.sim.seed();
    if (!settle) return;
    // The round's own spawn comes a second after its start; past the match
    // clock's first start (3 s after it) nothing about the round changes.
    s.sim.RunFor(3.5);
    for (size_t i = 0; i < ms.size(); ++i) Move(ms[i], names[i].second == Team::Team1 ? kAway1 : kAway2);
    s.sim.RunFor(0.2);
    // A spawn point may lie on the bomb: every test starts with it on the ground.
    for (Member& m : ms)
      m.On([&] {
        qn_DemolitionBombManager::Instance()->carrierActorNumber = 0;
        qn_DemolitionBomb::Instance()->ResetToInit();
        return 0;
      });
  }
  bool AllSpawnedForRound() {
    for (Member& m : ms)
      if (!m.Get<qn_Demolition>()->InitializatedRound || !m.gm()->LocalPlayer || m.gm()->spawnInQueque) return false;
    return true;
  }
  // The member's character, on every member's device.
  void Move(Member& who, const Vector3& p, float yaw = 0.f) {
    Place(who, who, p, yaw);
    for (Member& m : ms)
      if (m.device != who.device) Place(m, who, p, yaw);
  }
  void Hold(Member& m, double seconds) {
    m.device->input().SetKey(KeyCode::F, true);
    s.sim.RunFor(seconds);
    m.device->input().SetKey(KeyCode::F, false);
    s.sim.RunFor(0.1);
  }
  // Carries the bomb into zone A and plants it.
  void Plant(Member& attacker) {
    Move(attacker, kBombStart);
    s.sim.RunFor(0.5);
    Move(attacker, kZoneA);
    s.sim.RunFor(0.3);
    Hold(attacker, 5.3);
    s.sim.RunFor(0.3);
  }
};

qn_DemolitionBomb& BombOf(Member& m) { return *m.Get<qn_DemolitionBomb>(); }
BombStatus StatusOf(Member& m) { return BombOf(m).bombStatus; }
int CarrierOf(Member& m) { return m.Get<qn_DemolitionBombManager>()->carrierActorNumber; }
qn_DemolitionUI& UiOf(Member& m) { return *m.Get<qn_DemolitionUI>(); }

}  // namespace

TEST(Demolition, HeldKeyPlantsTheBombWhichExplodesForTheAttackersPointThenTheNextRoundStarts) {
  DmRoom r;
  r.Start({{"A", Team::Team1}, {"B", Team::Team2}}, 0);
  Member &a = r.ms[0], &b = r.ms[1];
  ASSERT_EQ(StatusOf(a), BombStatus::Initial);
  EXPECT_EQ(a.Get<qn_Demolition>()->NumberOfRounds, 1);
  // A defender walking over the bomb takes nothing; the attacker does.
  r.Move(a, kBombStart);
  r.s.sim.RunFor(0.5);
  EXPECT_EQ(StatusOf(b), BombStatus::Initial);
  r.Move(a, kAway1);
  r.Move(b, kBombStart);
  r.s.sim.RunFor(0.5);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(StatusOf(*m), BombStatus::Carried) << m->name << ", seed " << r.s.sim.seed();
    EXPECT_EQ(CarrierOf(*m), Actor(b));
  }
  EXPECT_EQ(UiOf(b).Value("bombCarrier"), "shown");
  // In the zone: the guide; releasing after 4.9 s cancels.
  r.Move(b, kZoneA);
  r.s.sim.RunFor(0.3);
  EXPECT_EQ(UiOf(b).Value("plantGuide"), "PRESS <b>[F]</b> TO PLANT THE BOMB.");
  r.Hold(b, 4.9);
  EXPECT_EQ(StatusOf(a), BombStatus::Carried);
  EXPECT_TRUE(UiOf(b).plantGuideShown());
  EXPECT_FALSE(UiOf(b).progressShown());
  // Held for 5 s: planted on every member, from one shared moment.
  r.Hold(b, 5.3);
  r.s.sim.RunFor(0.3);
  const double plantedAt = r.s.sim.now();
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(StatusOf(*m), BombStatus::Actived) << m->name;
    EXPECT_EQ(UiOf(*m).Value("planted"), "BOMB HAS BEEN PLANTED IN <b>A</b>\n<size=8>30 SECONDS BEFORE DETONATION</size>");
    EXPECT_EQ(FeedLines(*m, {"B", "has planted the bomb in", "A"}), 1u);
    EXPECT_LT(glm::distance(BombOf(*m).transform().position(), BombOf(b).transform().position()), 1e-3f);
  }
  EXPECT_NEAR(a.Get<qn_DemolitionBombManager>()->detonationTime, b.Get<qn_DemolitionBombManager>()->detonationTime, 0.1f);
  // 30 s of countdown and 1 s after the blast: the attackers' point.
  r.s.sim.RunFor(29.5);
  EXPECT_EQ(RoomScore(a, Team::Team2), 0);
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return RoomScore(a, Team::Team2) == 1 && RoomScore(b, Team::Team2) == 1; }, 3));
  EXPECT_GE(r.s.sim.now() - plantedAt, 30.5);
  EXPECT_EQ(RoomScore(a, Team::Team1), 0);
  EXPECT_EQ(UiOf(a).Value("roundState").rfind("NEXT ROUND IN: ", 0), 0u);
  // "rG" 0: this was the first of two rounds, and nobody joins for the last.
  EXPECT_EQ(RoomIntOf(b, "rG"), 0);
  EXPECT_FALSE(a.On([&] { return a.client->room()->isOpen; }));
  // Six seconds later the next round: the bomb back at its start, everybody spawned.
  r.s.sim.RunFor(5.5);
  EXPECT_NE(StatusOf(a), BombStatus::Initial);
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return StatusOf(a) == BombStatus::Initial && StatusOf(b) == BombStatus::Initial; }, 1.5));
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return r.AllSpawnedForRound(); }, 3));
  r.s.sim.RunFor(qn_Demolition::kSpawnDelay + 0.5);
  EXPECT_LT(glm::distance(BombOf(b).transform().position(), kBombStart), 1e-3f);
  EXPECT_FALSE(a.timer()->isFinish);
  // The last round ends by elimination: the match is over, the attackers won it.
  a.On([&] { return HealthOf(a, a)->Suicide(); });
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish; }, 3)) << "seed " << r.s.sim.seed();
  r.s.sim.RunFor(0.5);
  EXPECT_EQ(RoomScore(a, Team::Team2), 2);
  EXPECT_EQ(a.hud()->Value("finalLine"), "BRAVO WON THIS ROUND!");
  EXPECT_TRUE(b.On([&] { return b.gm()->isLocalPlayerWinner(); }));
}

TEST(Demolition, DefenderInTheZoneLookingAtThePlantedBombDefusesIt) {
  DmRoom r;
  r.Start({{"A", Team::Team1}, {"B", Team::Team2}}, 3);
  Member &a = r.ms[0], &b = r.ms[1];
  r.Plant(b);
  ASSERT_EQ(StatusOf(a), BombStatus::Actived) << "seed " << r.s.sim.seed();
  const Vector3 bomb = a.On([&] { return BombOf(a).transform().position(); });
  auto lookAtBomb = [&] {
    a.On([&] {
      Camera* cam = a.gm()->LocalPlayer->GetComponent<qn_PlayerSettings>()->PlayerCamera.get();
      cam->transform().LookAt(bomb);
      return 0;
    });
  };
  // Looking from outside every zone: no prompt.
  r.Move(a, kZoneA + Vector3(0.f, 0.f, 4.f), 180.f);
  r.s.sim.RunFor(0.2);
  lookAtBomb();
  r.s.sim.RunFor(0.3);
  EXPECT_FALSE(UiOf(a).defuseGuideShown());
  // In the zone, looking at it: the prompt, and a 5 s hold defuses.
  r.Move(a, bomb + Vector3(0.f, 0.f, 1.5f), 180.f);
  r.s.sim.RunFor(0.2);
  lookAtBomb();
  r.s.sim.RunFor(0.3);
  EXPECT_EQ(UiOf(a).Value("defuseGuide"), "PRESS <b>[F]</b> TO DEFUSE THE BOMB.");
  a.device->input().SetKey(KeyCode::F, true);
  for (int i = 0; i < 60; ++i) {  // the look is kept while holding
    lookAtBomb();
    r.s.sim.RunFor(0.1);
  }
  a.device->input().SetKey(KeyCode::F, false);
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return RoomScore(b, Team::Team1) == 1; }, 2)) << "seed " << r.s.sim.seed();
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(StatusOf(*m), BombStatus::Defused);
    EXPECT_EQ(FeedLines(*m, {"A", "has defuse the bomb!"}), 1u);
  }
  // No blast afterwards, and no second point.
  r.s.sim.RunFor(5);
  EXPECT_EQ(RoomScore(a, Team::Team2), 0);
  EXPECT_EQ(RoomScore(a, Team::Team1), 1);
}

TEST(Demolition, EliminationWhileTheBombTicksFollowsTheRule) {
  struct Case {
    TerroristWinRequire rule;
    bool attackerDies;
    Team pointTo;  // None: the round goes on
  };
  const Case cases[] = {
      {TerroristWinRequire::DefuseBomb, true, Team::None},
      {TerroristWinRequire::KillAllEnemysOrDefuse, true, Team::Team1},
      {TerroristWinRequire::DefuseBomb, false, Team::Team2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule == TerroristWinRequire::DefuseBomb ? "DefuseBomb" : "KillAllEnemysOrDefuse") +
                 (c.attackerDies ? ", attacker dies" : ", defender dies"));
    DmRoom r;
    r.Start({{"A", Team::Team1}, {"B", Team::Team2}}, 3, c.rule);
    Member &a = r.ms[0], &b = r.ms[1];
    r.Plant(b);
    ASSERT_EQ(StatusOf(a), BombStatus::Actived) << "seed " << r.s.sim.seed();
    Member& dies = c.attackerDies ? b : a;
    dies.On([&] { return HealthOf(dies, dies)->Suicide(); });
    r.s.sim.RunFor(1);
    EXPECT_EQ(RoomScore(a, Team::Team1), c.pointTo == Team::Team1 ? 1 : 0);
    EXPECT_EQ(RoomScore(a, Team::Team2), c.pointTo == Team::Team2 ? 1 : 0);
    EXPECT_EQ(UiOf(a).Value("roundState").empty(), c.pointTo == Team::None);
  }
}

TEST(Demolition, DeadCarrierDropsTheBombWhereItFellForAnotherAttacker) {
  DmRoom r;
  r.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team2}}, 3);
  Member &a = r.ms[0], &b = r.ms[1], &c = r.ms[2];
  r.Move(b, kBombStart);
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(CarrierOf(a), Actor(b)) << "seed " << r.s.sim.seed();
  const Vector3 fell{-4.f, 0.25f, 10.f};
  r.Move(b, fell);
  r.s.sim.RunFor(0.3);
  b.On([&] { return HealthOf(b, b)->Suicide(); });
  r.s.sim.RunFor(0.5);
  for (Member* m : {&a, &b, &c}) {
    EXPECT_EQ(StatusOf(*m), BombStatus::Droped) << m->name;
    EXPECT_EQ(CarrierOf(*m), -1);
    EXPECT_LT(glm::distance(BombOf(*m).transform().position() * Vector3(1, 0, 1), fell * Vector3(1, 0, 1)), 0.5f);
  }
  r.Move(c, fell);
  r.s.sim.RunFor(0.5);
  for (Member* m : {&a, &b, &c}) EXPECT_EQ(CarrierOf(*m), Actor(c)) << m->name;
}

TEST(Demolition, MessagesAPeerMayNotSendAreDropped) {
  DmRoom r;
  r.Start({{"A", Team::Team1}, {"B", Team::Team2}}, 3);
  Member &a = r.ms[0], &b = r.ms[1];
  auto raise = [&](Member& from, uint8_t code, NetTable t) {
    from.On([&] { return qn_Demolition::SendEvent(code, t); });
  };
  // A round end from a member that is not the master; a take by the
  // defender; a take in another member's name; a defuse by the attacker.
  raise(b, PropertiesKeys::DemolitionEvent, NetTable{{"type", int32_t{1}}, {"finalType", int32_t{1}}, {"winner", "Team2"}});
  raise(a, PropertiesKeys::DMBombEvent, NetTable{{"type", int32_t{1}}, {"carrierID", int32_t{Actor(a)}}, {"viewID", int32_t{1001}}});
  raise(b, PropertiesKeys::DMBombEvent, NetTable{{"type", int32_t{1}}, {"carrierID", int32_t{Actor(a)}}, {"viewID", int32_t{1001}}});
  raise(b, PropertiesKeys::DMBombEvent, NetTable{{"type", int32_t{9}}});
  r.s.sim.RunFor(0.5);
  EXPECT_TRUE(b.log().Contains(LogLevel::Warning, "DemolitionEvent from a member that is not the master client ignored"));
  EXPECT_TRUE(b.log().Contains(LogLevel::Warning, "DMBombEvent from A, who may not send it, ignored"));
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "DMBombEvent from B, who may not send it, ignored"));
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "DMBombEvent with an invalid type ignored"));
  EXPECT_EQ(StatusOf(a), BombStatus::Initial);
  EXPECT_EQ(RoomScore(a, Team::Team2), 0);
  // The attacker's own defuse of its planted bomb.
  r.Plant(b);
  ASSERT_EQ(StatusOf(a), BombStatus::Actived);
  raise(b, PropertiesKeys::DMBombEvent, NetTable{{"type", int32_t{4}}});
  r.s.sim.RunFor(0.5);
  EXPECT_EQ(StatusOf(a), BombStatus::Actived);
  EXPECT_EQ(RoomScore(a, Team::Team1), 0);
}

TEST(Demolition, BlinkRisesAndFallsOncePerCycle) {
  const float cases[][2] = {{0.f, 0.f}, {0.25f, 2.f}, {0.5f, 4.f}, {0.75f, 2.f}, {1.f, 0.f}};
  for (auto& c : cases) EXPECT_NEAR(qn_DemolitionBombEffects::Intensity(c[0], 4.f), c[1], 1e-4f) << c[0];
}

// The round's characters are the ones of its start: the match clock's
// first start spawns nobody a second time, so the bomb's carrier keeps it.
TEST(Demolition, TheFirstRoundSpawnsEveryoneOnce) {
  DmRoom r;
  r.Start({{"A", Team::Team1}, {"B", Team::Team2}}, 3, TerroristWinRequire::DefuseBomb, false);
  Member &a = r.ms[0], &b = r.ms[1];
  r.s.sim.RunFor(qn_Demolition::kSpawnDelay + 0.3);  // the round's own spawn replaced the team choice's
  const int viewA = a.On([] { return qn_GameManager::LocalPlayerViewID(); });
  const int viewB = b.On([] { return qn_GameManager::LocalPlayerViewID(); });
  r.Move(b, kBombStart);
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(CarrierOf(a), Actor(b)) << "seed " << r.s.sim.seed();
  r.s.sim.RunFor(5);
  EXPECT_TRUE(b.gm()->LocalPlayer);
  EXPECT_EQ(a.On([] { return qn_GameManager::LocalPlayerViewID(); }), viewA);
  EXPECT_EQ(b.On([] { return qn_GameManager::LocalPlayerViewID(); }), viewB);
  // On the defender's device the bomb rides on the carrier's character.
  r.Move(b, kAway2 + Vector3(0.f, 0.f, -6.f));
  r.s.sim.RunFor(0.3);
  GameObject* carrier = CharacterOf(a, b);
  ASSERT_NE(carrier, nullptr);
  EXPECT_LT(glm::distance(a.On([&] { return BombOf(a).transform().position(); }) * Vector3(1, 0, 1),
                          a.On([&] { return carrier->transform().position(); }) * Vector3(1, 0, 1)),
            1.5f);
}

// A member who comes in during a round waits for the next one, watching,
// and sees the bomb as it is: carried, then planted with the same time left.
TEST(Demolition, ALateJoinerWaitsForTheNextRoundAndSeesTheBombWhereItIs) {
  DmRoom r;
  r.Start({{"A", Team::Team1}, {"B", Team::Team2}}, 3);
  r.ms.reserve(4);  // the newcomers join the list: a and b stay put
  Member &a = r.ms[0], &b = r.ms[1];
  r.Move(b, kBombStart);
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(CarrierOf(a), Actor(b)) << "seed " << r.s.sim.seed();
  auto late = [&](const std::string& name) {
    Member m = r.s.Add(name, Quick);
    r.s.Enter(m);
    r.s.sim.RunFor(1);
    JoinTeam(m, Team::Team1);
    r.s.sim.RunFor(4);
    r.ms.push_back(m);
    return m;
  };
  Member c = late("C");
  EXPECT_EQ(c.gm()->LocalPlayer.get(), nullptr) << "seed " << r.s.sim.seed();
  EXPECT_EQ(UiOf(c).Value("waitingForRound"), "shown");
  EXPECT_EQ(StatusOf(c), BombStatus::Carried);
  EXPECT_EQ(CarrierOf(c), Actor(b));
  GameObject* carrier = CharacterOf(c, b);
  ASSERT_NE(carrier, nullptr);
  EXPECT_LT(glm::distance(c.On([&] { return BombOf(c).transform().position(); }),
                          c.On([&] { return carrier->transform().position(); })),
            2.f);
  r.Move(b, kZoneA);
  r.s.sim.RunFor(0.3);
  r.Hold(b, 5.3);
  r.s.sim.RunFor(0.3);
  ASSERT_EQ(StatusOf(a), BombStatus::Actived);
  Member d = late("D");
  EXPECT_EQ(d.gm()->LocalPlayer.get(), nullptr);
  for (Member* m : {&c, &d}) {
    EXPECT_EQ(StatusOf(*m), BombStatus::Actived) << m->name;
    EXPECT_LT(glm::distance(BombOf(*m).transform().position(), BombOf(a).transform().position()), 1e-3f) << m->name;
    EXPECT_NEAR(m->Get<qn_DemolitionBombManager>()->detonationTime, a.Get<qn_DemolitionBombManager>()->detonationTime, 0.2f);
    EXPECT_EQ(UiOf(*m).Value("planted"), "BOMB HAS BEEN PLANTED IN <b>A</b>\n<size=8>30 SECONDS BEFORE DETONATION</size>");
  }
  // The blast ends the round on every member; the next round spawns the newcomers too.
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return RoomScore(d, Team::Team2) == 1; }, 40)) << "seed " << r.s.sim.seed();
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return r.AllSpawnedForRound(); }, 10)) << "seed " << r.s.sim.seed();
  for (Member* m : {&c, &d}) {
    EXPECT_EQ(StatusOf(*m), BombStatus::Initial);
    EXPECT_EQ(UiOf(*m).Value("waitingForRound"), "hidden");
  }
}

// One who comes from the waiting room with a team already chosen waits too
// (neither the waiting room's spawn nor the clock's kept start lets it in).
TEST(Demolition, ALateJoinerWithATeamFromTheWaitingRoomWaitsForTheNextRound) {
  DmRoom r;
  r.Start({{"A", Team::Team1}, {"B", Team::Team2}}, 3);
  Member c = r.s.Add("C", [](qn_GameData& g) {
    Quick(g);
    g.lobbyJoinMethod = LobbyJoinMethod::WaitingRoom;
  });
  r.s.Join(c);
  c.On([&] {
    c.client->SetLocalPlayerProperties(NetTable{{std::string(PropertiesKeys::TeamKey), "Team1"}});
    return 0;
  });
  r.s.LoadMap(c);
  r.s.sim.RunFor(5);
  EXPECT_EQ(c.gm()->LocalPlayer.get(), nullptr) << "seed " << r.s.sim.seed();
  EXPECT_EQ(UiOf(c).Value("waitingForRound"), "shown");
  EXPECT_EQ(c.On([] { return MatchNet::LocalTeam(); }), Team::Team1);
}

// Capture the flag across members with latency: taking, carrying and
// capturing, drops and returns, the goal, late joiners and peers that are
// not trusted.

#include "player/combat_fixture.h"

#include "core/extensions.h"
#include "hud/qn_CaptureOfFlagUI.h"
#include "modes/qn_CaptureOfFlag.h"
#include "modes/qn_FlagPoint.h"
#include "player/qn_PlayerSettings.h"

using namespace kelt_combat_test;

namespace {

const Vector3 kHome1{0.f, 0.25f, -27.f}, kHome2{0.f, 0.25f, 27.f};  // Outpost's flag places
const Vector3 kMiddle1{6.f, 0.25f, -14.f}, kMiddle2{-6.f, 0.25f, 14.f};  // in no trigger

void CtfConfig(qn_GameData& g) {
  Quick(g);
  g.PlayerRespawnTime = 30.f;  // the dead stay dead while a test looks at their flag
}

struct CtfRoom {
  CombatSim s;
  // Members in teams, in a CTF room; every character starts in the middle,
  // out of both flags.
  std::vector<Member> Start(const std::vector<std::pair<std::string, Team>>& names, int seconds = 600) {
    std::vector<Member> ms = s.Start(names, RoomRules("CTF", seconds, 3), CtfConfig);
    for (size_t i = 0; i < ms.size(); ++i)
      MoveEverywhere(ms, ms[i], names[i].second == Team::Team1 ? kMiddle1 : kMiddle2);
    s.sim.RunFor(0.3);
    return ms;
  }
  // Places `who`'s character on every member's device: the character's own
  // first (its triggers fire there), as the position stream would.
  void MoveEverywhere(std::vector<Member>& ms, Member& who, const Vector3& p) {
    Place(who, who, p);
    for (Member& m : ms)
      if (m.device != who.device) Place(m, who, p);
  }
};

qn_FlagPoint& FlagOf(Member& m, Team t) {
  return *m.On([&] { return qn_CaptureOfFlag::Instance()->GetFlag(t); });
}
Vector3 FlagAt(Member& m, Team t) {
  return m.On([&] { return FlagOf(m, t).transform().position(); });
}
int CarrierOf(Member& m, Team t) {
  return m.On([&]() -> int {
    qn_PlayerSettings* p = FlagOf(m, t).m_CarryingPlayer.get();
    NetworkView* v = p ? p->View() : nullptr;
    return v ? v->ownerActorNr() : 0;
  });
}

}  // namespace

TEST(CaptureTheFlag, EnemyTakesTheFlagCarriesItHomeAndCaptures) {
  CtfRoom r;
  auto ms = r.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member &a = ms[0], &b = ms[1];
  ASSERT_TRUE(a.On([&] { return a.Get<qn_CaptureOfFlag>()->accepted(); }));
  // An owner touching its flag at home: nothing.
  r.MoveEverywhere(ms, b, kHome2);
  r.s.sim.RunFor(0.5);
  for (Member* m : {&a, &b}) {
    EXPECT_FALSE(FlagOf(*m, Team::Team2).isCarried());
    EXPECT_EQ(FlagOf(*m, Team::Team2).State, FlagState::InHome);
  }
  r.MoveEverywhere(ms, b, kMiddle2);
  // The enemy takes it: carried on every member, announced with the flag owner's name.
  r.MoveEverywhere(ms, a, kHome2 + Vector3(0.5f, 0.f, 0.f));
  r.s.sim.RunFor(0.5);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(CarrierOf(*m, Team::Team2), Actor(a)) << m->name << ", seed " << r.s.sim.seed();
    EXPECT_EQ(FlagOf(*m, Team::Team2).State, FlagState::PickUp);
    EXPECT_EQ(FeedLines(*m, {"A", "Obtained at the Bravo flag"}), 1u);
  }
  // It follows the carrier.
  r.MoveEverywhere(ms, a, kMiddle1);
  r.s.sim.RunFor(0.2);
  EXPECT_LT(glm::distance(FlagAt(a, Team::Team2), kMiddle1), 2.f);
  EXPECT_EQ(RoomScore(a, Team::Team1), 0);
  // Within 3 m of its own flag at home: captured.
  r.MoveEverywhere(ms, a, kHome1 + Vector3(2.f, 0.f, 0.f));
  r.s.sim.RunFor(0.5);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(RoomScore(*m, Team::Team1), 1) << m->name;
    EXPECT_FALSE(FlagOf(*m, Team::Team2).isCarried());
    EXPECT_TRUE(m->On([&] { return FlagOf(*m, Team::Team2).IsHome(); }));
    EXPECT_EQ(FeedLines(*m, {"A", "Has capture Flag"}), 1u);
    EXPECT_EQ(m->Get<qn_CaptureOfFlagUI>()->Value("team1Score"), "1");
  }
  EXPECT_EQ(PlayerInt(b, a, "Score"), 500);
  EXPECT_EQ(PlayerInt(a, b, "Score"), 0);
}

TEST(CaptureTheFlag, DeadCarrierDropsTheFlagWhichGoesHomeByItselfUnlessTaken) {
  CtfRoom r;
  auto ms = r.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team1}});
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  const float returnTime = FlagOf(a, Team::Team1).ReturnTime;
  r.MoveEverywhere(ms, b, kHome1);
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(CarrierOf(a, Team::Team1), Actor(b)) << "seed " << r.s.sim.seed();
  const Vector3 fell{-8.f, 0.25f, -10.f};
  r.MoveEverywhere(ms, b, fell);
  r.s.sim.RunFor(0.3);
  b.On([&] { return HealthOf(b, b)->Suicide(); });
  r.s.sim.RunFor(0.5);
  const Vector3 lies = FlagAt(a, Team::Team1);
  EXPECT_LT(glm::distance(lies, fell), 2.f);
  for (Member* m : {&a, &b, &c}) {
    EXPECT_EQ(FlagOf(*m, Team::Team1).State, FlagState::Dropped) << m->name << ", seed " << r.s.sim.seed();
    EXPECT_FALSE(FlagOf(*m, Team::Team1).isCarried());
    EXPECT_LT(glm::distance(FlagAt(*m, Team::Team1), lies), 1e-3f);
  }
  // Nobody touches it: home ReturnTime later on every member, the dead carrier's included.
  r.s.sim.RunFor(returnTime - 1.f);
  EXPECT_EQ(FlagOf(c, Team::Team1).State, FlagState::Dropped);
  r.s.sim.RunFor(1.5f);
  for (Member* m : {&a, &b, &c}) {
    EXPECT_EQ(FlagOf(*m, Team::Team1).State, FlagState::InHome) << m->name;
    EXPECT_TRUE(m->On([&] { return FlagOf(*m, Team::Team1).IsHome(); }));
  }

  // Dropped again, and returned at once by an owner touching it.
  r.MoveEverywhere(ms, a, kHome2);
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(CarrierOf(b, Team::Team2), Actor(a));
  r.MoveEverywhere(ms, a, fell);
  r.s.sim.RunFor(0.3);
  a.On([&] { return HealthOf(a, a)->Suicide(); });
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(FlagOf(c, Team::Team2).State, FlagState::Dropped);
  // An enemy (C) takes the dropped flag: it stays in hand past the return time.
  r.MoveEverywhere(ms, c, fell);
  r.s.sim.RunFor(0.5);
  EXPECT_EQ(CarrierOf(a, Team::Team2), Actor(c));
  r.MoveEverywhere(ms, c, kMiddle1);
  r.s.sim.RunFor(returnTime + 1.f);
  for (Member* m : {&a, &b, &c}) EXPECT_EQ(CarrierOf(*m, Team::Team2), Actor(c)) << m->name;
}

TEST(CaptureTheFlag, NoCaptureWhileTheOwnFlagIsAwayThenOneOnceItIsBack) {
  CtfRoom r;
  auto ms = r.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member &a = ms[0], &b = ms[1];
  r.MoveEverywhere(ms, a, kHome2);
  r.MoveEverywhere(ms, b, kHome1);
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(CarrierOf(a, Team::Team2), Actor(a)) << "seed " << r.s.sim.seed();
  ASSERT_EQ(CarrierOf(a, Team::Team1), Actor(b));
  // Both carriers at their homes, both own flags away: nothing.
  r.MoveEverywhere(ms, b, kMiddle2);
  r.s.sim.RunFor(0.3);
  r.MoveEverywhere(ms, a, kHome1 + Vector3(1.f, 0.f, 0.f));
  r.s.sim.RunFor(2);
  EXPECT_EQ(RoomScore(b, Team::Team1), 0);
  EXPECT_EQ(CarrierOf(b, Team::Team2), Actor(a));
  // B dies; its flag goes home when its time is up, and A, still there, captures.
  b.On([&] { return HealthOf(b, b)->Suicide(); });
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(FlagOf(a, Team::Team1).State, FlagState::Dropped);
  EXPECT_EQ(RoomScore(b, Team::Team1), 0);
  r.s.sim.RunFor(FlagOf(a, Team::Team1).ReturnTime + 1.f);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(RoomScore(*m, Team::Team1), 1) << m->name;
    EXPECT_TRUE(m->On([&] { return FlagOf(*m, Team::Team2).IsHome() && FlagOf(*m, Team::Team1).IsHome(); }));
  }
}

TEST(CaptureTheFlag, TheThirdCaptureEndsTheRoundOnEveryMember) {
  CtfRoom r;
  auto ms = r.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member &a = ms[0], &b = ms[1];
  for (int capture = 1; capture <= 3; ++capture) {
    r.MoveEverywhere(ms, b, kHome1);
    r.s.sim.RunFor(0.5);
    r.MoveEverywhere(ms, b, kHome2 + Vector3(0.f, 0.f, -1.f));
    r.s.sim.RunFor(0.5);
    r.MoveEverywhere(ms, b, kMiddle2);
    r.s.sim.RunFor(0.3);
    EXPECT_EQ(RoomScore(a, Team::Team2), capture) << "seed " << r.s.sim.seed();
    EXPECT_EQ(a.timer()->isFinish, capture == 3);
  }
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish; }, 2));
  EXPECT_EQ(a.hud()->Value("finalLine"), "BRAVO WON THIS ROUND!");
  EXPECT_TRUE(b.On([&] { return b.gm()->isLocalPlayerWinner(); }));
  EXPECT_FALSE(a.On([&] { return a.gm()->isLocalPlayerWinner(); }));
  EXPECT_EQ(PlayerInt(a, b, "Score"), 1500);
}

TEST(CaptureTheFlag, LateJoinerSeesTheFlagsAsTheyAre) {
  CtfRoom r;
  auto ms = r.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member &a = ms[0], &b = ms[1];
  // One capture done, and A carrying the enemy flag again.
  r.MoveEverywhere(ms, a, kHome2);
  r.s.sim.RunFor(0.5);
  r.MoveEverywhere(ms, a, kHome1);
  r.s.sim.RunFor(0.5);
  r.MoveEverywhere(ms, a, kHome2);
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(CarrierOf(b, Team::Team2), Actor(a)) << "seed " << r.s.sim.seed();
  ASSERT_EQ(RoomScore(b, Team::Team1), 1);
  Member c = r.s.Add("C", CtfConfig);
  r.s.Enter(c);
  r.s.sim.RunFor(1);
  EXPECT_EQ(CarrierOf(c, Team::Team2), Actor(a));
  EXPECT_TRUE(c.On([&] { return FlagOf(c, Team::Team1).IsHome(); }));
  EXPECT_EQ(c.Get<qn_CaptureOfFlagUI>()->Value("team1Score"), "1");
  // Replayed calls announce nothing again and score nothing again.
  EXPECT_EQ(FeedLines(c, {"Has capture Flag"}), 0u);
  EXPECT_EQ(RoomScore(c, Team::Team1), 1);
  EXPECT_EQ(PlayerInt(c, a, "Score"), 500);
}

TEST(CaptureTheFlag, ANewMasterReturnsADroppedFlagWhenItsTimeIsUp) {
  CtfRoom r;
  auto ms = r.Start({{"A", Team::Team1}, {"B", Team::Team2}, {"C", Team::Team1}});
  Member &a = ms[0], &b = ms[1], &c = ms[2];
  const float returnTime = FlagOf(b, Team::Team1).ReturnTime;
  r.MoveEverywhere(ms, b, kHome1);
  r.s.sim.RunFor(0.5);
  r.MoveEverywhere(ms, b, kMiddle1);
  r.s.sim.RunFor(0.3);
  b.On([&] { return HealthOf(b, b)->Suicide(); });
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return FlagOf(c, Team::Team1).State == FlagState::Dropped; }, 2))
      << "seed " << r.s.sim.seed();
  const double droppedAt = r.s.sim.now();
  // The master leaves half way: whoever takes over returns it on time, not a whole ReturnTime later.
  r.s.sim.RunFor(returnTime / 2);
  a.On([&] { return a.client->LeaveRoom(); });
  r.s.sim.RunUntil([&] { return b.client->isMasterClient() || c.client->isMasterClient(); }, 3);
  r.s.sim.RunFor(droppedAt + returnTime - 1.0 - r.s.sim.now());
  EXPECT_EQ(FlagOf(c, Team::Team1).State, FlagState::Dropped);
  r.s.sim.RunFor(2);
  for (Member* m : {&b, &c}) {
    EXPECT_EQ(FlagOf(*m, Team::Team1).State, FlagState::InHome) << m->name << ", seed " << r.s.sim.seed();
    EXPECT_TRUE(m->On([&] { return FlagOf(*m, Team::Team1).IsHome(); }));
  }
}

TEST(CaptureTheFlag, CallsAPeerMayNotSendAreDropped) {
  CtfRoom r;
  auto ms = r.Start({{"A", Team::Team1}, {"B", Team::Team2}});
  Member &a = ms[0], &b = ms[1];
  auto send = [&](Member& from, std::string_view rpc, std::vector<NetValue> args) {
    from.On([&] {
      FlagOf(from, Team::Team2).networkView()->RPC(rpc, RpcTarget::AllViaServer, NetArgs(args));
      return 0;
    });
  };
  // A capture from someone who carries nothing, a return and a drop from a
  // member that is not the master, a state out of range.
  send(b, qn_FlagPoint::kRpcChangeFlagState, {NetValue(ToInt(FlagState::Captured))});
  send(b, qn_FlagPoint::kRpcChangeFlagState, {NetValue(ToInt(FlagState::InHome))});
  send(b, qn_FlagPoint::kRpcDropFlag, {NetValue(Vector3(5.f, 0.f, 5.f))});
  send(b, qn_FlagPoint::kRpcChangeFlagState, {NetValue(int32_t{7})});
  r.s.sim.RunFor(0.5);
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "OnChangeFlagState from B, who may not send it, ignored"));
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "OnDropFlag from a member that is not the master client ignored"));
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "OnChangeFlagState with an invalid newState ignored"));
  EXPECT_TRUE(a.On([&] { return FlagOf(a, Team::Team2).IsHome(); }));
  EXPECT_EQ(RoomScore(a, Team::Team2), 0);
  // The master's drop far outside the world is refused too.
  send(a, qn_FlagPoint::kRpcDropFlag, {NetValue(Vector3(1e9f, 0.f, 0.f))});
  r.s.sim.RunFor(0.5);
  EXPECT_TRUE(b.On([&] { return FlagOf(b, Team::Team2).IsHome(); }));
}

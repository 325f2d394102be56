// Cover point across members with latency: points taken over time,
// contests, tickets to the goal, late joiners, members and the master
// leaving, and peers that are not trusted.

#include "match/match_fixture.h"

#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/properties_keys.h"
#include "hud/qn_CovertPointUI.h"
#include "match/match_net.h"
#include "modes/qn_CoverPoint.h"
#include "modes/qn_CoverPointBase.h"
#include "platform/physics/physics.h"

using namespace kelt_match_test;

namespace {

// Puts simulated members in one cover point room over slow links, moves their characters in and
// out of points, and compares what each device then believes. A move or call reaches the others
// only while the simulation runs, so actions are followed by RunFor or RunUntil before the checks.
// Durations are chosen around a fill of about seven seconds and a ticket payout every three. These
// constants index the mode's list of points, which is also the pointID sent in its calls.
constexpr int kWest = 0, kTower = 1, kEast = 2;  // Outpost's points A, B, C
const Vector3 kAway{0.f, 0.25f, -27.f};          // Team1's base, in no point

struct CpRoom {
  MatchSim s;
  // Set on construction, so the delay and jitter are in place before the first member is added.
  CpRoom() { s.cloud.SetDefaultLinkConditions(LinkConditions{0.05, 0.02, 0.0}); }
  // Joins (the first creates the room), loads Outpost and spawns in `team`,
  // out of every point.
  Member Player(const std::string& name, Team team, int goal = 500, int seconds = 600) {
    Member m = s.Add(name);
    // Counted after Add, so this is true for the first member only. That one creates the room, and
    // the goal and seconds given for later members are not used.
    if (s.sim.devices().size() == 1) {
      s.Create(m, RoomRules("CP", seconds, goal));
      s.LoadMap(m);
    } else {
      s.Enter(m);
    }
    s.sim.RunFor(0.5);
    JoinTeam(m, team);
    s.sim.RunFor(0.5);
    m.On([&] {
      GameObject* go = m.gm()->LocalPlayer.get();
      EXPECT_TRUE(go) << name << " has no character";
      // EXPECT does not stop the lambda, so a missing character must leave here before it is
      // dereferenced.
      if (!go) return 0;
      go->transform().SetPosition(kAway);
      return 0;
    });
    return m;
  }
};

qn_CoverPoint* Mode(Member& m) { return m.Get<qn_CoverPoint>(); }
// A reference into that member's own copy of the mode, so the same id read through two members
// compares two devices. at() throws on an id outside the list.
const qn_CPBaseInfo& PointOf(Member& m, int id) { return Mode(m)->objetivePoints.at(static_cast<size_t>(id)); }
qn_CoverPointBase& BaseOf(Member& m, int id) { return *m.On([&] { return PointOf(m, id).pointBase.get(); }); }

// Moves the character at once and on its own device only; the others learn of it as the simulation
// runs. The member must have a character, which Player checks.
void WalkTo(Member& m, const Vector3& p) {
  m.On([&] {
    m.gm()->LocalPlayer->transform().SetPosition(p);
    return 0;
  });
}
void WalkInto(Member& m, int id) { WalkTo(m, m.On([&] { return BaseOf(m, id).transform().position(); })); }

int MyScore(Member& m) {
  return m.On([&] { return qn_Extensions::GetPlayerScore(m.client->localPlayer()); });
}
// Counts exact matches instead of looking for one, so a repeated announcement shows up as 2.
size_t FeedLinesWith(Member& m, const std::string& text) {
  size_t n = 0;
  for (auto& e : m.Get<qn_KillFeedHud>()->entries()) n += e.text == text;
  return n;
}
const std::string kAlphaTookWest = "<color=#3373FF>Alpha</color> has taken West Lane point";

}  // namespace

TEST(CoverPoint, OneTeamTakesAPointOverTimeAndThenEarnsTickets) {
  CpRoom r;
  Member a = r.Player("A", Team::Team1), b = r.Player("B", Team::Team2);
  ASSERT_TRUE(a.On([&] { return Mode(a)->accepted(); }));
  EXPECT_EQ(a.Get<qn_CovertPointUI>()->Value("goal"), "500");
  WalkInto(a, kWest);
  r.s.sim.RunFor(0.5);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(PointOf(*m, kWest).pointStatus, CovertPointStatus::Taking) << "seed " << r.s.sim.seed();
    EXPECT_EQ(PointOf(*m, kWest).team1ActorsIn, std::vector<int>{a.client->localActorNumber()});
  }
  // About 6.5 s of the seven remain here and about 3.5 s after the next three; the bar shows 7 and
  // then 4.
  EXPECT_EQ(a.Get<qn_CovertPointUI>()->Value("bar"), "TAKING POINT IN: <b>7</b>");
  // B stands outside the point, so it gets no bar although it knows the status.
  EXPECT_FALSE(b.Get<qn_CovertPointUI>()->barShown());
  r.s.sim.RunFor(3);
  EXPECT_EQ(a.Get<qn_CovertPointUI>()->Value("bar"), "TAKING POINT IN: <b>4</b>");
  // The two fills start as the call reaches each device. A tolerance of 0.02 is about 0.14 s of a
  // seven second fill.
  EXPECT_NEAR(BaseOf(a, kWest).takingProgress, BaseOf(b, kWest).takingProgress, 0.02f);
  EXPECT_EQ(RoomScore(a, Team::Team1), 0);  // no tickets for a point not yet taken

  // Eight seconds inside in all, enough for the fill and the delay of the links.
  r.s.sim.RunFor(4.5);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(PointOf(*m, kWest).pointStatus, CovertPointStatus::Taked);
    EXPECT_EQ(PointOf(*m, kWest).TeamOwner, Team::Team1);
    EXPECT_FLOAT_EQ(BaseOf(*m, kWest).iconFill, 1.f);
    EXPECT_EQ(FeedLinesWith(*m, kAlphaTookWest), 1u);
  }
  EXPECT_FALSE(a.Get<qn_CovertPointUI>()->barShown());
  EXPECT_EQ(MyScore(a), 250);
  EXPECT_EQ(MyScore(b), 0);
  EXPECT_EQ(a.Get<qn_CoverPoint>()->GetComponent<AudioSource>()->played().size(), 1u);

  // Five tickets per owned point every three seconds, on every member's bars.
  const int before = RoomScore(a, Team::Team1);
  // Nine seconds hold three payouts of five, hence 15. The difference is taken because tickets may
  // already have been paid before the count starts.
  r.s.sim.RunFor(9);
  EXPECT_EQ(RoomScore(a, Team::Team1) - before, 15);
  EXPECT_EQ(RoomScore(a, Team::Team2), 0);
  // Gives B time to receive the last score. The expected text is read afterwards, so a payout
  // within this half second does no harm.
  r.s.sim.RunFor(0.5);
  EXPECT_EQ(b.Get<qn_CovertPointUI>()->Value("team1Score"), std::to_string(RoomScore(a, Team::Team1)));
}

TEST(CoverPoint, ContestPausesTheCaptureWhichResumesWhereItStopped) {
  CpRoom r;
  Member a = r.Player("A", Team::Team1), b = r.Player("B", Team::Team2);
  WalkInto(a, kTower);
  r.s.sim.RunFor(3);
  WalkInto(b, kTower);
  r.s.sim.RunFor(0.5);
  const float paused = BaseOf(b, kTower).takingProgress;
  // Three seconds of seven is about 0.43, so the fill was well under way when B came in.
  EXPECT_GT(paused, 0.3f);
  // Long enough to finish the fill if it were still running: the four seconds or so left are fewer
  // than five.
  r.s.sim.RunFor(5);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(PointOf(*m, kTower).pointStatus, CovertPointStatus::Contested);
    // The same calls, each arriving over its own link: a few frames apart at most.
    EXPECT_NEAR(BaseOf(*m, kTower).takingProgress, BaseOf(b, kTower).takingProgress, 0.02f);
    EXPECT_EQ(PointOf(*m, kTower).TeamOwner, Team::None);
  }
  // Exact equality on the same device: a contested point must not creep forward at all.
  EXPECT_FLOAT_EQ(BaseOf(b, kTower).takingProgress, paused);
  WalkTo(b, kAway);
  r.s.sim.RunFor(0.5);
  EXPECT_EQ(PointOf(a, kTower).pointStatus, CovertPointStatus::Eviction);  // someone is still inside
  // The status says Eviction, yet the fill must be moving again; status alone does not tell
  // whether a point is filling.
  EXPECT_GT(BaseOf(a, kTower).takingProgress, paused);
  // About 7 s of presence in all: the rest of the fill, not a new one.
  r.s.sim.RunFor(7 - 3 - 0.5 + 0.3);
  // A's time alone adds up to 3 + 0.5 + 3.8 = 7.3 s, just past a full fill. A fill restarted after
  // the contest would have had only 4.3 s and left the point without an owner.
  for (Member* m : {&a, &b}) EXPECT_EQ(PointOf(*m, kTower).TeamOwner, Team::Team1) << "seed " << r.s.sim.seed();
}

TEST(CoverPoint, DeparturesAndContestsNeitherSpeedUpNorSkipTheFill) {
  CpRoom r;
  Member a = r.Player("A", Team::Team1), b = r.Player("B", Team::Team1), c = r.Player("C", Team::Team2);
  WalkInto(a, kWest);
  WalkInto(b, kWest);
  r.s.sim.RunFor(2);
  // B goes: A's team still has the majority, and the one fill goes on.
  WalkTo(b, kAway);
  r.s.sim.RunFor(2);
  EXPECT_EQ(PointOf(c, kWest).pointStatus, CovertPointStatus::Eviction);
  // Four seconds of seven, about 0.57. If two players filled twice as fast, the first two seconds
  // would count as four and this would read about 0.86.
  EXPECT_NEAR(BaseOf(c, kWest).takingProgress, 4.f / 7.f, 0.03f) << "seed " << r.s.sim.seed();
  // C makes it one against one: paused, whatever the status read before.
  WalkInto(c, kWest);
  r.s.sim.RunFor(0.5);
  const float paused = BaseOf(a, kWest).takingProgress;
  // About three seconds of fill were left, so four more would have given the point to Team1 had
  // the contest not stopped it.
  r.s.sim.RunFor(4);
  EXPECT_EQ(PointOf(a, kWest).pointStatus, CovertPointStatus::Contested);
  EXPECT_FLOAT_EQ(BaseOf(a, kWest).takingProgress, paused);
  EXPECT_EQ(PointOf(a, kWest).TeamOwner, Team::None);
}

TEST(CoverPoint, EveryoneLeavingAPointBeingTakenResetsItsProgress) {
  CpRoom r;
  Member a = r.Player("A", Team::Team1), b = r.Player("B", Team::Team2);
  WalkInto(a, kEast);
  // Leaves the point a little under half filled, so there is progress to lose.
  r.s.sim.RunFor(3);
  WalkTo(a, kAway);
  r.s.sim.RunFor(0.5);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(PointOf(*m, kEast).pointStatus, CovertPointStatus::Untaked);
    EXPECT_FLOAT_EQ(BaseOf(*m, kEast).takingProgress, 0.f);
    EXPECT_EQ(BaseOf(*m, kEast).tintColor, Vector4(1.f, 1.f, 1.f, 0.2f));  // no owner: white
  }
  // If the old progress had been kept and still ran, the remaining four seconds would have passed
  // by now and the point would have an owner.
  r.s.sim.RunFor(6);
  EXPECT_EQ(PointOf(b, kEast).TeamOwner, Team::None);
}

TEST(CoverPoint, OwnersNeverTakeTheirOwnPointAgain) {
  CpRoom r;
  Member a = r.Player("A", Team::Team1), b = r.Player("B", Team::Team2);
  WalkInto(a, kWest);
  // Seven seconds of fill and a margin for the call to start it and reach the other members; other
  // tests use the same wait.
  r.s.sim.RunFor(7.6);
  ASSERT_EQ(PointOf(b, kWest).TeamOwner, Team::Team1) << "seed " << r.s.sim.seed();
  // Out and back in alone: nothing starts, the point stays taken.
  WalkTo(a, kAway);
  r.s.sim.RunFor(0.5);
  WalkInto(a, kWest);
  r.s.sim.RunFor(0.5);
  EXPECT_EQ(PointOf(b, kWest).pointStatus, CovertPointStatus::Taked);
  EXPECT_FALSE(BaseOf(b, kWest).isFilling());
  // An enemy contests and leaves: the owner left alone holds the point
  // without a second capture, announcement or reward.
  WalkInto(b, kWest);
  r.s.sim.RunFor(1);
  EXPECT_EQ(PointOf(a, kWest).pointStatus, CovertPointStatus::Contested);
  WalkTo(b, kAway);
  // Longer than a whole fill, so a second capture by the owner would have completed and shown in
  // the feed and the score.
  r.s.sim.RunFor(8);
  for (Member* m : {&a, &b}) {
    EXPECT_EQ(PointOf(*m, kWest).TeamOwner, Team::Team1);
    EXPECT_EQ(FeedLinesWith(*m, kAlphaTookWest), 1u);
  }
  // One reward of 250; a second capture would make it 500.
  EXPECT_EQ(MyScore(a), 250);
}

TEST(CoverPoint, TicketsReachingTheGoalEndTheRoundOnEveryMember) {
  CpRoom r;
  Member a = r.Player("A", Team::Team1, 100), b = r.Player("B", Team::Team2, 100);
  // Starting Team1 at 90 leaves two payouts to the goal, 90 to 95 to 100, instead of twenty from
  // zero.
  a.On([&] { return a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{90}}}); });
  WalkInto(a, kWest);
  r.s.sim.RunFor(7.6);
  // The point has been owned for less than a second, too short for both payouts that are needed.
  EXPECT_FALSE(a.timer()->isFinish);
  // Seven seconds cover two payouts three seconds apart and the delivery of the result to B.
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return a.timer()->isFinish && b.timer()->isFinish; }, 7))
      << "seed " << r.s.sim.seed();
  EXPECT_EQ(RoomScore(a, Team::Team1), 100);
  EXPECT_EQ(b.Get<qn_CovertPointUI>()->Value("team1Score"), "100");
  // The bar is full because the score equals the goal, 100 of 100.
  EXPECT_FLOAT_EQ(b.Get<qn_CovertPointUI>()->scoreFill(1), 1.f);
  EXPECT_EQ(b.hud()->Value("finalLine"), "ALPHA WON THIS ROUND!");
  EXPECT_TRUE(a.On([&] { return a.gm()->isLocalPlayerWinner(); }));
  EXPECT_FALSE(b.On([&] { return b.gm()->isLocalPlayerWinner(); }));
  // The round is over: the point still owned earns nothing more.
  r.s.sim.RunFor(6);
  // Six more seconds would have held two payouts and brought the score to 110.
  EXPECT_EQ(RoomScore(a, Team::Team1), 100);
}

TEST(CoverPoint, LateJoinerSeesEveryPointsState) {
  CpRoom r;
  Member a = r.Player("A", Team::Team1), b = r.Player("B", Team::Team2);
  WalkInto(a, kWest);
  r.s.sim.RunFor(7.6);
  WalkInto(b, kEast);
  r.s.sim.RunFor(1);
  // Player runs the simulation while C joins and spawns, so the state has arrived when it returns.
  // B's fill has only been going for a few seconds by then and is still unfinished.
  Member c = r.Player("C", Team::Team1);
  // A still stands in the point it took; B is taking another.
  const std::string expected = "3|1|" + std::to_string(a.client->localActorNumber()) + "|\n0|0||\n1|0||" +
                               std::to_string(b.client->localActorNumber()) + "\n";
  // One line per point, with status, owner, Team1's actors and Team2's actors between bars. West
  // is 3, taken, owned by 1 with A inside; Tower is all zero and empty; East is 1, being taken,
  // with no owner yet and B in the last field.
  EXPECT_TRUE(c.log().Contains(LogLevel::Info, "Sync Data: " + expected));
  EXPECT_EQ(PointOf(c, kWest).TeamOwner, Team::Team1);
  EXPECT_EQ(PointOf(c, kWest).pointStatus, CovertPointStatus::Taked);
  EXPECT_EQ(BaseOf(c, kWest).backgroundColor, c.On([] { return qn_Extensions::GetTeamColor(Team::Team1, 0.2f); }));
  EXPECT_EQ(PointOf(c, kEast).pointStatus, CovertPointStatus::Taking);
  EXPECT_EQ(PointOf(c, kEast).team2ActorsIn, std::vector<int>{b.client->localActorNumber()});
  // From then on the newcomer follows the calls like everybody: A contests B.
  WalkInto(a, kEast);
  r.s.sim.RunFor(0.5);
  // C was never sent a fresh state for this; it had to apply A's entry to the list it received on
  // joining.
  EXPECT_EQ(PointOf(c, kEast).pointStatus, CovertPointStatus::Contested);
}

TEST(CoverPoint, MasterLeavingMidRoundHandsOverTheTicketClockAndItsPoint) {
  CpRoom r;
  // A comes first, so it creates the room and is its master. B shares its team and takes West,
  // which keeps a point owned after A has left.
  Member a = r.Player("A", Team::Team1), b = r.Player("B", Team::Team1), c = r.Player("C", Team::Team2);
  WalkInto(b, kWest);
  r.s.sim.RunFor(7.6);
  ASSERT_EQ(PointOf(c, kWest).TeamOwner, Team::Team1) << "seed " << r.s.sim.seed();
  WalkInto(a, kTower);  // the master is taking another point as it leaves
  r.s.sim.RunFor(2);
  a.On([&] { return a.client->LeaveRoom(); });
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return b.client->isMasterClient(); }, 3));
  r.s.sim.RunFor(0.5);
  for (Member* m : {&b, &c}) {
    // A left the room without walking out of the point, so its actor number has to be removed by
    // those who stay.
    EXPECT_TRUE(PointOf(*m, kTower).team1ActorsIn.empty());
    EXPECT_EQ(PointOf(*m, kTower).pointStatus, CovertPointStatus::Untaked);
    EXPECT_FALSE(BaseOf(*m, kTower).isFilling());
  }
  // The new master counts the tickets, once per tick.
  const int before = RoomScore(b, Team::Team1);
  r.s.sim.RunFor(9);
  // West alone pays, three times five. Two members counting at once would give 30, and a clock
  // that left with the old master would give 0.
  EXPECT_EQ(RoomScore(c, Team::Team1) - before, 15);
  // Nine seconds is more than a full fill, so one left running by the departed member would have
  // taken the point.
  EXPECT_EQ(PointOf(c, kTower).TeamOwner, Team::None);
}

TEST(CoverPoint, LocalDeathLeavesThePointOnEveryMember) {
  CpRoom r;
  Member a = r.Player("A", Team::Team1), b = r.Player("B", Team::Team2);
  WalkInto(a, kWest);
  WalkInto(b, kWest);
  r.s.sim.RunFor(1);
  ASSERT_EQ(PointOf(b, kWest).pointStatus, CovertPointStatus::Contested);
  // The event is raised directly and the test does not move B's character, so B must be taken off
  // the list by the death and not by a step out of the point.
  b.On([] { qn_EventHandler::PlayerLocalDeathEvent(); return 0; });
  r.s.sim.RunFor(0.5);
  for (Member* m : {&a, &b}) {
    EXPECT_TRUE(PointOf(*m, kWest).team2ActorsIn.empty());
    // With B off the list A is alone again, and the fill paused by the contest goes on.
    EXPECT_TRUE(BaseOf(*m, kWest).isFilling());
  }
  EXPECT_FALSE(BaseOf(b, kWest).isLocalIn);
}

TEST(CoverPoint, CallsAPeerMayNotSendAreDropped) {
  CpRoom r;
  Member a = r.Player("A", Team::Team1), b = r.Player("B", Team::Team2);
  // Sends the raw call through the member's own network view, so the checks tested are those of
  // the receivers.
  auto send = [&](Member& from, std::string_view rpc, RpcTarget to, std::vector<NetValue> args) {
    from.On([&] {
      Mode(from)->networkView()->RPC(rpc, to, NetArgs(args));
      return 0;
    });
  };
  // Points are numbered 0 to 2, so 3 is the first id out of range.
  send(b, qn_CoverPoint::kRpcChangePointState, RpcTarget::AllViaServer, {NetValue(int32_t{3}), NetValue(int32_t{1})});
  // State 3 is a point already taken, which a member may not declare by call; the next line uses
  // an accepted state, but B stands in no point.
  send(b, qn_CoverPoint::kRpcChangePointState, RpcTarget::AllViaServer, {NetValue(int32_t{0}), NetValue(int32_t{3})});
  send(b, qn_CoverPoint::kRpcChangePointState, RpcTarget::AllViaServer, {NetValue(int32_t{0}), NetValue(int32_t{4})});
  // Would hand all three points to Team2 if it were applied, so the final checks for no owner
  // would catch it.
  send(b, qn_CoverPoint::kRpcSyncCoverPointGame, RpcTarget::Others, {NetValue(std::string("3|2||\n3|2||\n3|2||\n"))});
  r.s.sim.RunFor(0.5);
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "RpcChangePointState with an invalid pointID ignored"));
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "RpcChangePointState with a newState other than Taking or Eviction ignored"));
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "RpcChangePointState from B, who may not send it, ignored"));
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "SyncCoverPointGame from a member that is not the master client ignored"));
  // A malformed state from the master itself: dropped whole.
  send(a, qn_CoverPoint::kRpcSyncCoverPointGame, RpcTarget::Others, {NetValue(std::string("3|2||\n3|9||\n0|0||\n"))});
  r.s.sim.RunFor(0.5);
  // Lines are counted from 1: the second one names owner 9.
  EXPECT_TRUE(b.log().Contains(LogLevel::Warning,
                               "SyncCoverPointGame with a malformed state ignored: line 2: an owner that is not 0..2"));
  // The first line of that state was well formed, so West without an owner shows that nothing is
  // applied before the whole text has been read.
  for (int id : {kWest, kTower, kEast}) {
    EXPECT_EQ(PointOf(b, id).pointStatus, CovertPointStatus::Untaked);
    EXPECT_EQ(PointOf(b, id).TeamOwner, Team::None);
  }
}

TEST(CoverPoint, ScreenMarkerClampsInsideTheScreenAndHidesBehindTheCamera) {
  // `centre` is compared only for a marker that is shown; the hidden cases leave it empty.
  struct Case {
    Vector3 screen;
    bool shown;
    Vector2 centre;
  };
  const Case cases[] = {
      {{400, 300, 10}, true, {400, 300}},
      {{400, 500, 10}, true, {400, 100}},   // y from the top
      {{-50, 700, 10}, true, {12, 12}},     // clamped into the corner
      {{900, -20, 5}, true, {788, 588}},
      {{400, 300, -1}, false, {}},          // behind the camera
      {{400, 300, 0}, false, {}},
  };
  for (const Case& c : cases) {
    // With a margin of 12 on an 800 by 600 screen, x stays within 12 to 788 and y within 12 to
    // 588. For (900, -20) y flips to 620, and the result is clamped to (788, 588). Depth 0 counts
    // as hidden, like a negative one.
    auto got = ScreenMarkerCenter(c.screen, 800, 600, qn_CoverPointBase::kMarkerMargin);
    ASSERT_EQ(got.has_value(), c.shown) << c.screen.x << "," << c.screen.y << "," << c.screen.z;
    if (got) {
      EXPECT_EQ(*got, c.centre);
    }
  }
}

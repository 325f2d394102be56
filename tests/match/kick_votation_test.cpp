// Kick voting across members with latency: votes that pass, fail or time
// out, and members (requester, master, target) that leave mid-vote.

#include "match_fixture.h"

#include "core/properties_keys.h"
#include "hud/qn_KickVotationUI.h"
#include "match/match_net.h"
#include "match/qn_KickVotation.h"
#include "platform/engine/prefs.h"

using namespace kelt_match_test;

namespace {

// A room of four on Outpost (A is the master), links 50 ms one way with jitter.
struct KickRoom {
  MatchSim s;
  std::array<Member, 4> m = Start(s);
  Member &a = m[0], &b = m[1], &c = m[2], &d = m[3];
  static std::array<Member, 4> Start(MatchSim& s) {
    s.cloud.SetDefaultLinkConditions(LinkConditions{0.05, 0.02, 0.0});
    auto members = s.StartMatch({"A", "B", "C", "D"}, RoomRules("TDM", 300, 50));
    s.sim.RunFor(1);
    return members;
  }
  std::vector<Member*> all() { return {&a, &b, &c, &d}; }
};

qn_KickVotation* Vote(Member& m) { return m.Get<qn_KickVotation>(); }
qn_KickVotationUI* Window(Member& m) { return m.Get<qn_KickVotationUI>(); }

// As the scoreboard's player menu does.
void AskToKick(Member& from, Member& target) {
  const int actor = target.client->localActorNumber();
  from.On([&] {
    Window(from)->SelectPlayer(actor);
    Window(from)->RequestVotation();
    return 0;
  });
}

// One key press (down for a frame, then up).
void Press(MatchSim& s, Member& m, KeyCode key) {
  m.device->input().SetKey(key, true);
  s.sim.Step();
  s.sim.Step();
  m.device->input().SetKey(key, false);
  s.sim.Step();
}

}  // namespace

TEST(KickVotation, YesMajorityKicksTheTargetOnEveryMember) {
  KickRoom r;
  AskToKick(r.b, r.d);
  r.s.sim.RunFor(0.5);
  for (Member* m : r.all()) {
    ASSERT_TRUE(Vote(*m)->IsOpen) << m->device->name() << " seed " << r.s.sim.seed();
    EXPECT_EQ(Window(*m)->Value("title"), "VOTE BY: B");
    EXPECT_EQ(Window(*m)->Value("question"), "KICK 'D'?");
    EXPECT_EQ(Vote(*m)->AllVoters, 3);
  }
  EXPECT_EQ(Window(r.b)->selectedPlayer(), 0);  // the choice is cleared
  EXPECT_EQ(Window(r.d)->Value("keyHint"), "hidden");
  EXPECT_EQ(Window(r.c)->Value("keyHint"), "shown");

  // The target's keys do nothing; a second press of the same voter sends nothing.
  Press(r.s, r.d, KeyCode::F1);
  Press(r.s, r.b, KeyCode::F1);
  Press(r.s, r.b, KeyCode::F1);
  r.s.sim.RunFor(0.5);
  EXPECT_EQ(Vote(r.a)->YesCount, 1);
  EXPECT_TRUE(Vote(r.a)->IsOpen);
  EXPECT_EQ(Window(r.b)->Value("confirmation"), "YOU VOTE <color=green>YES</color>");
  EXPECT_EQ(Window(r.c)->Value("yes"), "1");

  Press(r.s, r.c, KeyCode::F1);  // 2 of 3 possible voters: more than half
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return !r.d.client->inRoom(); }, 2)) << "seed " << r.s.sim.seed();
  EXPECT_EQ(r.d.On([] { return PlayerPrefs::GetInt(PropertiesKeys::KickKey, 0); }), 1);
  r.s.sim.RunFor(0.5);
  for (Member* m : {&r.a, &r.b, &r.c}) {
    EXPECT_FALSE(Vote(*m)->IsOpen);
    EXPECT_EQ(Vote(*m)->TargetPlayer, 0);
    EXPECT_EQ(Window(*m)->Value("confirmation"), "D HAS BEEN KICKED!");
    EXPECT_TRUE(Window(*m)->shown());
  }
  r.s.sim.RunFor(3);
  EXPECT_FALSE(Window(r.a)->shown());
}

TEST(KickVotation, NoMajorityClosesTheVoteWithoutAKick) {
  KickRoom r;
  AskToKick(r.b, r.d);
  r.s.sim.RunFor(0.5);
  Press(r.s, r.a, KeyCode::F2);
  Press(r.s, r.c, KeyCode::F2);
  r.s.sim.RunFor(1);
  for (Member* m : r.all()) {
    EXPECT_FALSE(Vote(*m)->IsOpen);
    EXPECT_EQ(Window(*m)->Value("confirmation"), "D HAS NOT BEEN KICKED!");
  }
  EXPECT_TRUE(r.d.client->inRoom());
}

TEST(KickVotation, UndecidedVoteTimesOutAndANewOneCanOpen) {
  KickRoom r;
  AskToKick(r.b, r.d);
  r.s.sim.RunFor(0.5);
  Press(r.s, r.b, KeyCode::F1);  // one yes: not enough, and nobody else answers
  r.s.sim.RunFor(25);
  EXPECT_TRUE(Vote(r.c)->IsOpen);
  r.s.sim.RunFor(6);
  for (Member* m : r.all()) {
    EXPECT_FALSE(Vote(*m)->IsOpen);
    EXPECT_EQ(Window(*m)->Value("confirmation"), "D HAS NOT BEEN KICKED!");
  }
  EXPECT_TRUE(r.d.client->inRoom());
  AskToKick(r.c, r.b);
  r.s.sim.RunFor(0.5);
  EXPECT_TRUE(Vote(r.a)->IsOpen);
  EXPECT_EQ(Vote(r.a)->TargetPlayer, r.b.client->localActorNumber());
}

TEST(KickVotation, RequestsThatMayNotOpenAVote) {
  KickRoom r;
  // Against oneself, from the requester's own checks.
  AskToKick(r.c, r.c);
  r.s.sim.RunFor(0.5);
  EXPECT_TRUE(r.c.log().Contains(LogLevel::Info, "You can not send a vote for yourself."));
  EXPECT_FALSE(Vote(r.a)->IsOpen);

  // A second request while one runs is ignored everywhere.
  AskToKick(r.b, r.d);
  r.s.sim.RunFor(0.2);
  AskToKick(r.c, r.a);
  r.s.sim.RunFor(0.5);
  for (Member* m : r.all()) EXPECT_EQ(Vote(*m)->TargetPlayer, r.d.client->localActorNumber());

  // Peers skipping the requester's checks, or closing a vote they do not
  // decide: dropped on every member.
  r.c.On([&] {
    NetworkView* v = Vote(r.c)->networkView();
    v->RPC(qn_KickVotation::kRpcEndVotation, RpcTarget::AllViaServer, {NetValue(true)});
    return 0;
  });
  r.s.sim.RunFor(0.5);
  EXPECT_TRUE(Vote(r.b)->IsOpen);
  EXPECT_TRUE(r.b.log().Contains(LogLevel::Warning, "EndVotation from a member that is not the master client ignored"));
}

TEST(KickVotation, TwoMemberRoomRefusesTheVoteEvenFromAPeerThatSkipsTheCheck) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 300, 50));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(1);
  AskToKick(b, a);
  s.sim.RunFor(0.5);
  EXPECT_TRUE(b.log().Contains(LogLevel::Info, "there are not enough players."));
  // Alone with the master, B could otherwise vote the master out by itself.
  b.On([&] {
    Vote(b)->networkView()->RPC(qn_KickVotation::kRpcRequestKick, RpcTarget::AllViaServer,
                                {NetValue(a.client->localActorNumber())});
    return 0;
  });
  s.sim.RunFor(0.5);
  EXPECT_FALSE(Vote(a)->IsOpen);
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "RpcRequestKick from B, who may not send it, ignored"));
}

TEST(KickVotation, RequesterAndMasterLeavingMidVoteDoNotStopIt) {
  KickRoom r;
  AskToKick(r.b, r.d);
  r.s.sim.RunFor(0.5);
  r.b.On([&] { return r.b.client->LeaveRoom(); });  // the requester goes
  Press(r.s, r.c, KeyCode::F1);
  r.s.sim.RunFor(0.5);
  EXPECT_TRUE(Vote(r.a)->IsOpen);
  EXPECT_EQ(Vote(r.c)->YesCount, 1);
  // The master goes before deciding; C takes over with its own counters.
  r.a.On([&] { return r.a.client->LeaveRoom(); });
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return r.c.client->isMasterClient(); }, 3));
  EXPECT_TRUE(Vote(r.c)->IsOpen);
  EXPECT_TRUE(r.d.client->inRoom());
  // C's own answer was counted already: the vote needs one more yes, and
  // only the target is left, whose answer never counts.
  r.d.On([&] {
    Vote(r.d)->networkView()->RPC(qn_KickVotation::kRpcReceiveVote, RpcTarget::AllViaServer, {NetValue(true)});
    return 0;
  });
  r.s.sim.RunFor(0.5);
  EXPECT_TRUE(r.d.client->inRoom());
  // The new master's limit closes it.
  r.s.sim.RunFor(31);
  EXPECT_FALSE(Vote(r.c)->IsOpen);
  EXPECT_EQ(Window(r.c)->Value("confirmation"), "D HAS NOT BEEN KICKED!");
}

TEST(KickVotation, NewMasterDecidesAVoteTheOldMasterLeftDecidable) {
  KickRoom r;
  AskToKick(r.b, r.d);
  r.s.sim.RunFor(0.5);
  Press(r.s, r.b, KeyCode::F1);
  Press(r.s, r.c, KeyCode::F1);
  // The master leaves at once: the answers reach the others, not it.
  r.a.On([&] { return r.a.client->LeaveRoom(); });
  ASSERT_TRUE(r.s.sim.RunUntil([&] { return !r.d.client->inRoom(); }, 3)) << "seed " << r.s.sim.seed();
  r.s.sim.RunFor(0.5);
  EXPECT_EQ(Window(r.c)->Value("confirmation"), "D HAS BEEN KICKED!");
}

TEST(KickVotation, TargetLeavingEndsTheVoteAsKicked) {
  KickRoom r;
  AskToKick(r.b, r.d);
  r.s.sim.RunFor(0.5);
  r.d.On([&] { return r.d.client->LeaveRoom(); });
  r.s.sim.RunFor(0.5);
  for (Member* m : {&r.a, &r.b, &r.c}) {
    EXPECT_FALSE(Vote(*m)->IsOpen);
    EXPECT_TRUE(Vote(*m)->Voted);
    EXPECT_EQ(Window(*m)->Value("confirmation"), "D HAS BEEN KICKED!");
    EXPECT_EQ(Window(*m)->Value("keyHint"), "hidden");
  }
}

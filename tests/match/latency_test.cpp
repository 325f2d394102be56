// The match agrees with itself under latency: team points scored at the
// same moment all count, a round ends once with one outcome on every
// member, automatic teams stay balanced, and a late joiner sees the match
// as it is. Every scenario runs over one table of link settings and a few
// seeds, and asserts what each member sees.

#include "match_fixture.h"

#include "core/extensions.h"
#include "core/properties_keys.h"

#include <cstdlib>
#include <iterator>

using namespace kelt_match_test;

namespace {

struct Link {
  const char* name;
  LinkConditions conditions;
};
const Link kLinks[] = {
    {"0 ms", {0.0, 0.0, 0.0}},
    {"5 ms", {0.005, 0.003, 0.0}},
    {"40 ms", {0.04, 0.03, 0.0}},
    {"150 ms", {0.15, 0.08, 0.0}},
    {"40 ms, 20% loss", {0.04, 0.03, 0.2}},
};
const uint64_t kSeeds[] = {1, 2};

std::string Where(const Link& link, uint64_t seed) { return std::string(link.name) + ", seed " + std::to_string(seed); }

// A kill as a weapon reports it: the killer's own counters, then the mode's
// point. Nothing counts once the killer's round has ended.
void ScoreKill(Member& m) {
  m.On([&] {
    if (m.timer()->isFinish) return 0;
    qn_Extensions::PostKill(m.client->localPlayer(), 1);
    m.gm()->OnLocalPlayerKill();
    return 0;
  });
}

int Kills(Member& m) { return MyInt(m, PropertiesKeys::KillsKey); }
Team TeamOf(Member& m) { return m.On([] { return MatchNet::LocalTeam(); }); }

bool AllFinished(std::vector<Member>& m) {
  for (Member& x : m)
    if (!x.timer()->isFinish) return false;
  return true;
}

// Everything a member shows about the round's end, as one line.
std::string EndAsSeen(Member& m) {
  return m.hud()->Value("team1Score") + "-" + m.hud()->Value("team2Score") + " " + m.hud()->Value("finalLine");
}

// A TDM room of `names`, the first ones in Team1 and the rest in Team2.
std::vector<Member> TeamMatch(MatchSim& s, const std::vector<std::string>& names, size_t inTeam1, int seconds,
                              int goal) {
  std::vector<Member> m;
  for (const std::string& n : names) m.push_back(s.Add(n));
  s.Create(m[0], RoomRules("TDM", seconds, goal));
  s.LoadMap(m[0]);
  for (size_t i = 1; i < m.size(); ++i) s.Enter(m[i]);
  s.sim.RunFor(1);
  for (size_t i = 0; i < m.size(); ++i) JoinTeam(m[i], i < inTeam1 ? Team::Team1 : Team::Team2);
  s.sim.RunFor(1);
  return m;
}

// The round's end agrees on every member: the same scores and line, team
// scores equal to the team's kills, and the winner flags follow them.
void ExpectOneOutcome(std::vector<Member>& m, const std::string& where) {
  int kills1 = 0, kills2 = 0;
  for (Member& x : m) (TeamOf(x) == Team::Team1 ? kills1 : kills2) += Kills(x);
  const std::string winnerTeam = kills1 > kills2 ? "ALPHA" : kills2 > kills1 ? "BRAVO" : "NO ONE";
  const std::string expected =
      std::to_string(kills1) + "-" + std::to_string(kills2) + " " + winnerTeam + " WON THIS ROUND!";
  for (Member& x : m) {
    EXPECT_TRUE(x.timer()->isFinish) << x.name << ", " << where;
    EXPECT_EQ(EndAsSeen(x), expected) << x.name << ", " << where;
    EXPECT_EQ(RoomIntOf(x, "rTs1"), kills1) << x.name << ", " << where;
    const bool won = (kills1 > kills2 && TeamOf(x) == Team::Team1) || (kills2 > kills1 && TeamOf(x) == Team::Team2);
    EXPECT_EQ(x.On([&] { return x.gm()->isLocalPlayerWinner(); }), won) << x.name << ", " << where;
  }
}

}  // namespace

// Three members of one team score in the same frame 0.25 s before time-up,
// three of the other team in the round's last frames: every point counts
// on every member, and the tie has no winner.
TEST(TeamPoints, PointsInTheLastFramesOfARoundAllCount) {
  // One seed per row: each run simulates most of a round.
  for (const Link& link : kLinks) {
    const std::string where = Where(link, 1);
    MatchSim s(1);
    s.cloud.SetDefaultLinkConditions(link.conditions);
    auto m = TeamMatch(s, {"A", "B", "C", "D", "E", "F"}, 3, 40, 0);  // joins before the room closes at 30 s
    // The master's clock says when; each scorer's own round still runs.
    // Coarse frames until the last seconds, whole frames from there.
    ASSERT_TRUE(s.sim.RunUntil([&] { return m[0].timer()->CurrentTime <= 1.5f; }, 45, 0.1)) << where;
    struct Burst { double before; size_t first; } bursts[] = {{0.25, 0}, {0.05, 3}};
    for (const Burst& b : bursts) {
      ASSERT_TRUE(s.sim.RunUntil([&] { return m[0].timer()->CurrentTime <= b.before + 1e-3 || m[0].timer()->isFinish; }, 5));
      ASSERT_FALSE(m[0].timer()->isFinish) << where;
      for (size_t i = b.first; i < b.first + 3; ++i) ScoreKill(m[i]);
    }
    ASSERT_TRUE(s.sim.RunUntil([&] { return AllFinished(m); }, 5)) << where;
    s.sim.RunFor(1.5);
    int counted = 0;
    for (Member& x : m) counted += Kills(x);
    EXPECT_EQ(counted, 6) << where;
    ExpectOneOutcome(m, where);
  }
}

// Three members score 20 times each within 40 frames: no point is lost to
// contention and no feed line to a lossy link.
TEST(TeamPoints, ABurstFromThreeMembersLosesNothing) {
  for (const Link& link : kLinks)
    for (uint64_t seed : kSeeds) {
      const std::string where = Where(link, seed);
      MatchSim s(seed);
      s.cloud.SetDefaultLinkConditions(link.conditions);
      auto m = TeamMatch(s, {"A", "B", "C"}, 3, 300, 0);
      std::vector<size_t> feedBefore;
      for (Member& x : m) feedBefore.push_back(x.Get<qn_KillFeedHud>()->entries().size());
      for (int frame = 0; frame < 40; ++frame) {
        if (frame % 2 == 0)
          for (Member& x : m) {
            ScoreKill(x);
            x.On([&] {
              qn_KillFeed::Instance()->SendKillMessageEvent(x.name, "Bot", 0, Team::Team1, false);
              return 0;
            });
          }
        s.sim.Step();
      }
      s.sim.RunFor(2);
      for (size_t i = 0; i < m.size(); ++i) {
        Member& x = m[i];
        EXPECT_EQ(RoomIntOf(x, "rTs1"), 60) << x.name << ", " << where;
        EXPECT_EQ(x.hud()->Value("team1Score"), "60") << x.name << ", " << where;
        // The feed's lines are sent reliably: none is lost on a lossy link.
        EXPECT_EQ(x.Get<qn_KillFeedHud>()->entries().size(), feedBefore[i] + 60) << x.name << ", " << where;
      }
      EXPECT_FALSE(m[0].log().ContainsSubstring("refused")) << where;
    }
}

// One team reaches the goal while the other team's kills are on their way:
// the round ends once, and every member shows the same scores, line and
// winner, with each team score equal to its members' kills.
TEST(RoundEnd, GoalReachedWhileOtherKillsAreInFlight) {
  for (const Link& link : kLinks)
    for (uint64_t seed : kSeeds) {
      const std::string where = Where(link, seed);
      MatchSim s(seed);
      s.cloud.SetDefaultLinkConditions(link.conditions);
      auto m = TeamMatch(s, {"A", "B", "C", "D"}, 2, 300, 5);
      // Four kills each, one at a time, then the goal and two kills in flight.
      for (int i = 0; i < 2; ++i)
        for (Member& x : m) {
          ScoreKill(x);
          s.sim.RunFor(0.4);
        }
      ASSERT_FALSE(m[0].timer()->isFinish) << where;
      ScoreKill(m[2]);  // Team2 reaches 5
      s.sim.Step();
      ScoreKill(m[0]);
      ScoreKill(m[1]);
      ASSERT_TRUE(s.sim.RunUntil([&] { return AllFinished(m); }, 5)) << where;
      s.sim.RunFor(1.5);
      ExpectOneOutcome(m, where);
    }
}

// Members choosing a team automatically, one after another or all at once:
// the teams differ by at most one and every member sees the same teams.
namespace {

constexpr int kSizes[] = {2, 5, 9, 12, 16};

void ExpectBalancedAutomaticTeams(bool atOnce) {
  for (size_t row = 0; row < std::size(kLinks); ++row) {
    // Each link row takes one size, a different one in turn and at once.
    const Link& link = kLinks[row];
    const int n = kSizes[(row + (atOnce ? 2 : 0)) % std::size(kSizes)];
    const uint64_t seed = static_cast<uint64_t>(n);
    const std::string where = Where(link, seed) + ", " + std::to_string(n) + " members";
    MatchSim s(seed);
    s.cloud.SetDefaultLinkConditions(link.conditions);
    std::vector<Member> m;
    for (int i = 0; i < n; ++i) m.push_back(s.Add("P" + std::to_string(i + 1)));
    NetTable rules = RoomRules("TDM", 300, 0);
    rules.Set("rAt", true);
    s.Create(m[0], rules);
    s.LoadMap(m[0]);
    if (atOnce) {
      for (int i = 1; i < n; ++i) m[i].On([&] { return m[i].client->JoinRoom("Room"); });
      ASSERT_TRUE(s.sim.RunUntil([&] {
        for (Member& x : m)
          if (!x.client->inRoom()) return false;
        return true;
      }, 10)) << where;
      for (int i = 1; i < n; ++i) s.match.LoadMap(m[i]);
    } else {
      for (int i = 1; i < n; ++i) s.Enter(m[i]);
    }
    // The choice comes 3 s after each member's load; the answer a round trip later.
    s.sim.RunFor(4.5, 1.0 / 30);
    for (Member& viewer : m) {
      int t1 = 0, t2 = 0;
      viewer.On([&] {
        for (const NetPlayer* p : viewer.client->playerList()) {
          t1 += MatchNet::PlayerTeam(*p) == Team::Team1;
          t2 += MatchNet::PlayerTeam(*p) == Team::Team2;
        }
        return 0;
      });
      EXPECT_EQ(t1 + t2, n) << viewer.name << " sees, " << where;
      EXPECT_LE(std::abs(t1 - t2), 1) << viewer.name << " sees " << t1 << " v " << t2 << ", " << where;
    }
  }
}

}  // namespace

TEST(AutomaticTeams, StayBalancedWhenMembersJoinInTurn) { ExpectBalancedAutomaticTeams(false); }
TEST(AutomaticTeams, StayBalancedWhenMembersJoinAtOnce) { ExpectBalancedAutomaticTeams(true); }

// A member joining a running match sees every character already in play,
// the running clock and the scores.
TEST(LateJoiner, SeesEveryCharacterTheClockAndTheScores) {
  for (const Link& link : kLinks) {
    const std::string where = Where(link, 1);
    MatchSim s(1);
    s.cloud.SetDefaultLinkConditions(link.conditions);
    auto m = TeamMatch(s, {"A", "B", "C"}, 2, 300, 0);
    ScoreKill(m[0]);
    ScoreKill(m[2]);
    ScoreKill(m[2]);
    s.sim.RunFor(20);
    Member late = s.Add("Late");
    s.Enter(late);
    s.sim.RunFor(2);
    for (const char* name : {"A", "B", "C"}) {
      KeltPlayer* rec = late.On([&] { return late.gm()->GetKeltPlayer(name); });
      ASSERT_NE(rec, nullptr) << name << ", " << where;
      EXPECT_TRUE(rec->Actor) << name << ", " << where;
    }
    EXPECT_TRUE(late.timer()->isRoundRunning()) << where;
    EXPECT_NEAR(late.timer()->CurrentTime, m[0].timer()->CurrentTime, 0.25f) << where;
    EXPECT_EQ(late.hud()->Value("team1Score"), "1") << where;
    EXPECT_EQ(late.hud()->Value("team2Score"), "2") << where;
  }
}

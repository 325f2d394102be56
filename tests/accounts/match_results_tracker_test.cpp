// What a room server reads as a match's results from the rooms it hosts.
// The rooms are given as the service shows them, on its clock.
#include <gtest/gtest.h>

#include "match_results_tracker.h"

namespace Kelt {
namespace {

using Entry = MatchResults::Entry;
constexpr double kStart = 100000;  // the round's "RoomTime"

HostedMember Member(int actor, std::string account, const char* team, int kills, int deaths, int score) {
  return {actor, "user" + std::to_string(actor), std::move(account), kStart + 0.5,
          NetTable{{"Team", team}, {"Kills", kills}, {"Deaths", deaths}, {"Score", score}}};
}

HostedRoom Room(const char* mode, float roundStart, int team1, int team2, std::vector<HostedMember> members) {
  HostedRoom r;
  r.appKey = "1.0|eu";
  r.name = "Arena";
  r.props = NetTable{{"rGm", mode}, {"rTr", 60}, {"rTs", 1}, {"RoomTime", roundStart}, {"rTs1", team1}, {"rTs2", team2}};
  r.members = std::move(members);
  return r;
}

std::vector<Entry> EntriesOf(const std::vector<DueMatchResults>& due) {
  std::vector<Entry> out;
  for (auto& d : due) out.insert(out.end(), d.entries.begin(), d.entries.end());
  return out;
}

class TrackerTest : public ::testing::Test {
 protected:
  MatchResultsTracker tracker{MatchRewards{3, 100, 100}, "abc"};
};

TEST_F(TrackerTest, ARoundIsCreditedOnceAfterItsEndAndLeaversOnlyWhatFollows) {
  const float start = static_cast<float>(kStart);
  auto round1 = [&](bool withBob) {
    std::vector<HostedMember> m{Member(1, "11", "Team1", 4, 1, 250), Member(3, "", "Team1", 9, 0, 450)};
    if (withBob) m.push_back(Member(2, "12", "Team2", 1, 4, 50));
    return std::vector<HostedRoom>{Room("TDM", start, 5, 3, m)};
  };
  EXPECT_TRUE(tracker.Observe(kStart + 10, round1(true)).empty());
  EXPECT_TRUE(tracker.Observe(kStart + 61, round1(true)).empty());  // ended, its last writes may be on their way
  auto due = tracker.Observe(kStart + 62.5, round1(true));
  ASSERT_EQ(due.size(), 1u);
  // Team 1 won: Alice gets the win bonus, Bob not; the guest is nobody's.
  EXPECT_EQ(due[0].entries, (std::vector<Entry>{{11, 4, 1, 250 + 3 * 62 + 100, 62, 5}, {12, 1, 4, 50 + 3 * 62, 62, 2}}));
  EXPECT_EQ(due[0].match, "abc-1");
  EXPECT_TRUE(tracker.Observe(kStart + 63, round1(true)).empty());

  // Bob leaves during the final countdown, his counters not yet reset: only
  // the seconds since the report are his.
  due = tracker.Observe(kStart + 65.5, round1(false));
  EXPECT_EQ(EntriesOf(due), (std::vector<Entry>{{12, 0, 0, 9, 3, 0}}));

  // The next round resets the counters; Alice leaves in the middle of it.
  const float start2 = static_cast<float>(kStart + 72);
  std::vector<HostedRoom> round2{Room("TDM", start2, 0, 0, {Member(1, "11", "Team1", 2, 0, 100)})};
  EXPECT_TRUE(tracker.Observe(kStart + 75.5, round2).empty());
  due = tracker.Observe(kStart + 80.5, {});  // the room is gone with her
  EXPECT_EQ(EntriesOf(due), (std::vector<Entry>{{11, 2, 0, 100 + 3 * 18, 18, 1}}));
  EXPECT_NE(due[0].match, "abc-1");
}

TEST_F(TrackerTest, OnlyARoundSeenRunningIsCreditedAndFreeForAllGoesToTheMostKills) {
  // A clock already past its end when first seen (a stale reference the
  // master restarts) credits no round.
  const float start = static_cast<float>(kStart);
  std::vector<HostedRoom> stale{Room("FFA", start, 0, 0, {Member(1, "11", "All", 3, 0, 150)})};
  EXPECT_TRUE(tracker.Observe(kStart + 70, stale).empty());

  const float fresh = static_cast<float>(kStart + 100);
  auto ffa = [&] {
    return std::vector<HostedRoom>{Room("FFA", fresh, 0, 0,
                                        {Member(1, "11", "All", 3, 0, 150), Member(2, "12", "All", 5, 1, 250),
                                         Member(4, "14", "All", 5, 2, 260)})};
  };
  EXPECT_TRUE(tracker.Observe(kStart + 120, ffa()).empty());
  auto entries = EntriesOf(tracker.Observe(kStart + 163, ffa()));
  ASSERT_EQ(entries.size(), 3u);
  // Tied on kills: the earlier member wins, as the game's own winner does.
  EXPECT_EQ(entries[1].score, 250 + 3 * entries[1].playTime + 100);
  EXPECT_EQ(entries[2].score, 260 + 3 * entries[2].playTime);
  EXPECT_EQ(entries[0].score, 150 + 3 * entries[0].playTime);
}

}  // namespace
}  // namespace Kelt

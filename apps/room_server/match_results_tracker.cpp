/*
 * Turns successive snapshots of the hosted rooms into reports of what each member with an account
 * earned since it was last credited. Observe compares a snapshot with the state kept from the
 * previous call: vanished members are credited at once, present ones after a round's end, and a
 * room missing from the snapshot is settled and forgotten. So each call needs the full room list,
 * with times from the rooms' own clock.
 */
#include "match_results_tracker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/enums.h"
#include "core/properties_keys.h"
#include "match/match_rules.h"

namespace Kelt {
namespace {

int TrackedInt(const NetTable& t, std::string_view key) { return std::max(0, t.Or<int32_t>(key, 0)); }

// The whole text must be a positive decimal number: "42" gives 42, while "", "42x", "-5" and a
// value too big for 64 bits give 0, which Observe skips.
std::int64_t TrackerAccountNumber(const std::string& id) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
  return ec == std::errc() && p == id.data() + id.size() && v > 0 ? v : 0;
}

// Whether the member won the round by what the room shows: its team's
// score above the other's, or in free-for-all the most kills (ties to the
// earlier member, as the game's own winner does).
bool TrackedWin(const HostedRoom& room, const HostedMember& m) {
  const std::string mode = room.props.Or<std::string>(PropertiesKeys::GameModeKey, "");
  const std::string team = m.props.Or<std::string>(PropertiesKeys::TeamKey, "");
  if (mode == "FFA") {
    const HostedMember* best = nullptr;
    for (const HostedMember& o : room.members)
      if (!best || TrackedInt(o.props, PropertiesKeys::KillsKey) > TrackedInt(best->props, PropertiesKeys::KillsKey))
        best = &o;
    // Compares addresses, so `m` must be an element of `room.members`, not a copy. Members without
    // an account compete too, and with no kills at all nobody wins.
    return best == &m && TrackedInt(m.props, PropertiesKeys::KillsKey) > 0;
  }
  const int s1 = TrackedInt(room.props, PropertiesKeys::Team1Score), s2 = TrackedInt(room.props, PropertiesKeys::Team2Score);
  return (team == "Team1" && s1 > s2) || (team == "Team2" && s2 > s1);
}

}  // namespace

MatchResultsTracker::MatchResultsTracker(MatchRewards rewards, std::string matchPrefix)
    : rewards_(rewards), prefix_(std::move(matchPrefix)) {}

std::string MatchResultsTracker::NextMatchId() { return prefix_ + "-" + std::to_string(++count_); }

// Also moves the baseline in `m` forward, so the same kills, points and seconds are not credited
// by a later call.
MatchResults::Entry MatchResultsTracker::Credit(Tracked& m, double now, bool won) const {
  MatchResults::Entry e;
  e.accountId = m.accountId;
  e.kills = std::max(0, m.last.kills - m.reported.kills);
  e.deaths = std::max(0, m.last.deaths - m.reported.deaths);
  const int score = std::max(0, m.last.score - m.reported.score);
  e.playTime = static_cast<int>(std::clamp(std::lround(now - m.since), 0L, 24L * 3600));
  // With the default rewards, 400 new points, 90 seconds and a win give 400 + 270 + 100 = 770.
  e.score = score + rewards_.scorePerSecond * e.playTime + (won ? rewards_.scoreForWin : 0);
  e.coins = MatchRules::CoinsFor(e.score, rewards_.coinScoreValue);
  m.reported = m.last;
  m.since = now;
  return e;
}

std::vector<DueMatchResults> MatchResultsTracker::Observe(double now, const std::vector<HostedRoom>& rooms) {
  std::vector<DueMatchResults> due;
  for (auto& [key, track] : rooms_) track.seen = false;

  for (const HostedRoom& room : rooms) {
    RoomTrack& track = rooms_[room.appKey + "|" + room.name];
    track.seen = true;
    DueMatchResults out;

    // Members: new ones start from now; counters that went down were reset
    // for a new round, so nothing of them is owed from before.
    std::map<int, Tracked> present;
    for (const HostedMember& hm : room.members) {
      const std::int64_t account = TrackerAccountNumber(hm.accountId);
      if (account == 0) continue;
      auto it = track.members.find(hm.actor);
      Tracked m;
      if (it != track.members.end() && it->second.accountId == account) {
        m = it->second;
      } else {
        m.accountId = account;
        // Time counts from the join, not from this call, and `reported` is still zero, so counters
        // already showing are owed in full.
        m.since = hm.joinedAt;
      }
      Counters c{TrackedInt(hm.props, PropertiesKeys::KillsKey), TrackedInt(hm.props, PropertiesKeys::DeathsKey),
                 TrackedInt(hm.props, PropertiesKeys::ScoreKey)};
      // Without this, a member reported at 7 kills and now showing 2 would be credited 0 instead
      // of 2. One fallen counter clears all three baselines.
      if (c.kills < m.reported.kills || c.deaths < m.reported.deaths || c.score < m.reported.score) m.reported = {};
      m.last = c;
      present.emplace(hm.actor, m);
    }
    // Leavers are credited from the values stored at an earlier call, so this must run before
    // `present` replaces the map.
    for (auto& [actor, m] : track.members)
      if (!present.count(actor)) out.entries.push_back(Credit(m, now, false));
    track.members = std::move(present);

    // The round's end on the room's clock.
    const NetValue* start = room.props.Find(PropertiesKeys::RoomTime);
    const int state = room.props.Or<int32_t>(PropertiesKeys::TimeState, 0);
    const int duration = room.props.Or<int32_t>(PropertiesKeys::TimeRoomKey, 0);
    if (start && start->Is<float>() && state == static_cast<int>(RoomTimeState::Started) && duration > 0) {
      const double round = start->Or<float>(0.f);
      const double end = round + duration;
      // A round starting at 1200 and lasting 300 is noted by calls before 1500 and, with the
      // default delay, reported by the first call from 1502 on. One never seen running is not
      // reported, and `reportedRound` prevents a repeat.
      if (now < end) {
        track.runningRound = round;
      } else if (now >= end + settleSeconds && track.runningRound == round && track.reportedRound != round) {
        track.reportedRound = round;
        for (const HostedMember& hm : room.members) {
          auto it = track.members.find(hm.actor);
          if (it != track.members.end()) out.entries.push_back(Credit(it->second, now, TrackedWin(room, hm)));
        }
      }
    }
    // Nothing earned, nothing sent.
    std::erase_if(out.entries, [](const MatchResults::Entry& e) {
      return e.kills == 0 && e.deaths == 0 && e.score == 0 && e.playTime == 0;
    });
    // One report per call: a leaver credited at a round's end is in it once.
    std::map<std::int64_t, MatchResults::Entry> merged;
    for (const auto& e : out.entries) {
      auto [it, fresh] = merged.emplace(e.accountId, e);
      if (!fresh) {
        it->second.kills += e.kills;
        it->second.deaths += e.deaths;
        it->second.score += e.score;
        it->second.playTime += e.playTime;
        it->second.coins += e.coins;
      }
    }
    out.entries.clear();
    for (auto& [id, e] : merged) out.entries.push_back(e);
    if (!out.entries.empty()) {
      out.match = NextMatchId();
      due.push_back(std::move(out));
    }
  }

  // Rooms that are gone: everyone in them left.
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    DueMatchResults out;
    for (auto& [actor, m] : it->second.members) {
      MatchResults::Entry e = Credit(m, now, false);
      if (e.kills || e.deaths || e.score || e.playTime) out.entries.push_back(e);
    }
    if (!out.entries.empty()) {
      out.match = NextMatchId();
      due.push_back(std::move(out));
    }
    // Erasing yields the next room, hence no increment. A room returning under this key starts
    // with an empty track.
    it = rooms_.erase(it);
  }
  return due;
}

}  // namespace Kelt

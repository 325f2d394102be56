#pragma once
// Reads the match results of the rooms a room server hosts, so the server
// (not each player's client) reports them to the account server. What the
// room shows every member is what gets credited: a member's "Kills",
// "Deaths" and "Score", its time in the room as the server measured it,
// and the win read from the room's team scores (free-for-all: most kills).
//
// A round ends on the room's own clock ("RoomTime" + "rTr" while "rTs" is
// Started); its results are read `settleSeconds` later, once the last
// writes of the round have arrived. A member who leaves before is credited
// what it earned since its last report, without a win. Guests (no account)
// are never reported. Called on: the room server's thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "accounts/MatchResultsWire.h"
#include "platform/net/network_cloud.h"

namespace Kelt {

// The game data's rewards (ScoreReward, VirtualCoins).
struct MatchRewards {
  int scorePerSecond = 3;    // ScorePerTimePlayed
  int scoreForWin = 100;     // ScoreForWinMatch
  int coinScoreValue = 1000; // score for one coin
};

struct DueMatchResults {
  std::string match;  // unique id of this report (MatchResults::IsValidName)
  std::vector<MatchResults::Entry> entries;
};

class MatchResultsTracker {
 public:
  double settleSeconds = 2.0;  // after a round's end, before its results are read

  // `matchPrefix`: 1..40 of [A-Za-z0-9], unique per server run (report ids
  // are the prefix and a count).
  MatchResultsTracker(MatchRewards rewards, std::string matchPrefix);

  // `serverTime`: the service's clock (NetworkCloud::serverTime()). Returns
  // the reports due, at most one per room and call.
  std::vector<DueMatchResults> Observe(double serverTime, const std::vector<HostedRoom>& rooms);

 private:
  struct Counters {
    int kills = 0, deaths = 0, score = 0;
  };
  struct Tracked {
    std::int64_t accountId = 0;
    double since = 0;         // service time credited up to
    Counters last, reported;  // as last seen, and as of the last report
  };
  struct RoomTrack {
    std::map<int, Tracked> members;  // by actor
    double runningRound = -1;        // a "RoomTime" seen before its round's end
    double reportedRound = -1;       // the last round reported
    bool seen = false;
  };

  MatchResults::Entry Credit(Tracked& m, double now, bool won) const;
  std::string NextMatchId();

  MatchRewards rewards_;
  std::string prefix_;
  std::uint64_t count_ = 0;
  std::map<std::string, RoomTrack> rooms_;  // by app key and name
};

}  // namespace Kelt

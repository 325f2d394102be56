#pragma once
// Sends a room server's match-results reports to the account server,
// signed with the servers' secret, and sends a report again while the
// account server cannot take it (no answer, busy): it counts each member's
// results of a report once, so a repeat is harmless. A refused report is
// logged and dropped. The secret is never logged. Called on: the room
// server's thread; replies are read in the frames of `host`.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "match_results_tracker.h"
#include "platform/engine/device.h"
#include "platform/web/web.h"

namespace Kelt {

class MatchResultsSender {
 public:
  int maxAttempts = 20;          // then the report is given up (logged)
  double firstRetrySeconds = 1;  // doubling up to a minute

  // `accountHost`: the account server's URL ending in '/'; `server`: this
  // server's name in reports (MatchResults::IsValidName).
  MatchResultsSender(Device& host, std::string accountHost, std::string server, std::string secret);

  void Queue(DueMatchResults results);
  // Sends what is due and reads the answers; `wallSeconds`: a steady clock.
  void Pump(double wallSeconds);
  size_t pendingCount() const { return queue_.size() + (inFlight_ ? 1 : 0); }
  std::uint64_t delivered() const { return delivered_; }

 private:
  struct Outgoing {
    DueMatchResults results;
    int attempts = 0;
    double notBefore = 0;
  };
  void Finish(double wallSeconds);

  Device& host_;
  std::string url_, server_, secret_;
  std::deque<Outgoing> queue_;
  std::unique_ptr<Outgoing> inFlight_;
  std::shared_ptr<WebRequest> request_;
  std::uint64_t delivered_ = 0;
};

}  // namespace Kelt

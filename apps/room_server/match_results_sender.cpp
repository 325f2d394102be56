/*
 * Delivers queued match results to the account server, one request at a time. Each Pump call first
 * settles a finished request, then starts the front entry if its time has come. Failures that may
 * pass put the entry back at the front with a growing delay; other outcomes drop it.
 */
#include "match_results_sender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace Kelt {

MatchResultsSender::MatchResultsSender(Device& host, std::string accountHost, std::string server, std::string secret)
    : host_(host),
      url_(std::move(accountHost) + MatchResults::kScript + ".php"),
      server_(std::move(server)),
      secret_(std::move(secret)) {}

void MatchResultsSender::Queue(DueMatchResults results) { queue_.push_back({std::move(results), 0, 0}); }

void MatchResultsSender::Pump(double wall) {
  if (inFlight_ && request_ && request_->IsDone()) Finish(wall);
  // Only the front entry is looked at, so one waiting for its retry holds back those behind it.
  if (inFlight_ || queue_.empty() || queue_.front().notBefore > wall) return;
  inFlight_ = std::make_unique<Outgoing>(std::move(queue_.front()));
  queue_.pop_front();
  MatchResults::Report report;
  report.server = server_;
  report.match = inFlight_->results.match;
  // Taken afresh for each attempt, so a retry carries its own sending time.
  report.stamp = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
  report.entries = inFlight_->results.entries;
  DeviceScope scope(host_);
  request_ = WebRequest::Post(url_, MatchResults::ToForm(report, secret_));
  request_->timeout = 10.f;
  request_->Send();
  ++inFlight_->attempts;
}

void MatchResultsSender::Finish(double wall) {
  const std::string& body = request_->text();
  // No answer, the server busy, or over its request rate: worth sending again.
  const bool busy =
      request_->isNetworkError() || request_->responseCode() >= 500 || request_->responseCode() == 429;
  if (!busy && body.rfind("success", 0) == 0) {
    ++delivered_;
  } else if (busy && inFlight_->attempts < maxAttempts) {
    // The wait doubles with each attempt up to 60 s: a first wait of 2 s is followed by 4 and 8.
    inFlight_->notBefore = wall + std::min(60.0, firstRetrySeconds * std::pow(2.0, inFlight_->attempts - 1));
    queue_.push_front(std::move(*inFlight_));
  } else {
    // Refused (or never taken): said once, with what was lost.
    std::fprintf(stderr, "match results %s: %s after %d attempt(s), %zu member(s) not credited: %s\n",
                 inFlight_->results.match.c_str(), busy ? "no answer" : "refused", inFlight_->attempts,
                 inFlight_->results.entries.size(), busy ? request_->error().c_str() : body.substr(0, 80).c_str());
  }
  // Cleared on every outcome, as Pump starts nothing while an entry is in flight.
  inFlight_.reset();
  request_.reset();
}

}  // namespace Kelt

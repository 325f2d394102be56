#pragma once
// Many matches for balancing: seeds S to S+K-1 played on J threads (the
// devices of one match stay on one thread), and what a designer reads from
// them: kills, hits and accuracy per weapon, win rates per team and per map,
// the average match length. The results do not depend on J.

#include "match_run.h"

#include <functional>
#include <string>
#include <vector>

namespace Kelt {

// Told of each match as soon as it and every match before it are done, in
// seed order.
using MatchDone = std::function<void(const MatchSettings&, const MatchResult&)>;

std::vector<MatchResult> RunMatches(const MatchSettings& first, int matches, int jobs, const MatchDone& done = {});

std::string BalanceTable(const std::vector<MatchResult>& results);
// The summary of every match and the balance figures (no wall times).
std::string BatchJson(const MatchSettings& first, const std::vector<MatchResult>& results);

}  // namespace Kelt

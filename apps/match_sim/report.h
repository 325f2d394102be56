#pragma once
// What kelt-match shows of a match: the kill line, the results table, the
// summary document, and the game's rich-text tags rendered for a terminal
// or stripped for a pipe.

#include "match_run.h"

#include <string>
#include <string_view>

namespace Kelt {

// "<color=#RRGGBB[AA]>" becomes a terminal colour and "</color>" its end
// when `ansi`; every other tag ("<b>", "<size=25>") is dropped.
std::string RenderRichText(std::string_view text, bool ansi);

// "Player1 [M4, head shot] Player3", the names in their feed colours when `ansi`.
std::string KillLine(const KillRecord& kill, std::string_view feedText, bool ansi);

// The results table, the objectives (capture the flag, demolition) and the winner.
std::string ResultsTable(const MatchResult& result);

// The summary document (JSON, keys in this order):
//   settings        the match's options (map, mode, players, bots, roundSeconds,
//                   goal, rounds, friendlyFire, latencyMs, jitterMs, lossPercent)
//   seed, finished, roundsPlayed, winner (a team, a member or "draw")
//   teams           team modes: [{name, score}] summed over the rounds
//   rounds          [{winner, teamScores}] one per round
//   actors          [{name, team, bot, kills, deaths, score, shots, hits}]
//                   (players first, then bots; a bot's hits are null)
//   weapons         kills from the feed (everyone), shots and hits of the
//                   autopilot players
//                   [{name, kills, headShots, shots, hits}] in catalogue order
//   killFeed        [{time (simulated s), killer, victim, weapon, headShot}]
//   objectives      capture the flag and demolition only: {captures, plants,
//                   defuses, events: [{time, who, what ("capture", "plant" or
//                   "defuse"), zone (plants)}]} as the watcher's feed showed them
//   errors          error lines logged by any device, "[member] message"
//   simulatedSeconds, and wallSeconds when `withWallTime` (it differs from
//   run to run; without it the same options and seed give the same bytes)
std::string SummaryJson(const MatchSettings& settings, const MatchResult& result, bool withWallTime);

}  // namespace Kelt

#include "batch.h"
#include "match_run.h"
#include "report.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Kelt;

namespace {

MatchSettings Short(uint64_t seed) {
  MatchSettings s;
  s.players = 4;
  s.roundSeconds = 40;
  s.goal = 50;
  s.seed = seed;
  return s;
}

// The first match of `seeds` seeds from s.seed on with an objective of
// `what` done, and its settings.
struct Played {
  MatchSettings settings;
  MatchResult result;
};
std::optional<Played> FirstWith(MatchSettings s, std::string_view what, int seeds) {
  for (int i = 0; i < seeds; ++i, ++s.seed) {
    MatchResult r = RunMatch(s);
    for (const ObjectiveRecord& o : r.objectives)
      if (o.what == what) return Played{s, std::move(r)};
  }
  return std::nullopt;
}

}  // namespace

// Real play: the round ends, kills come from the guns, every device is clean.
TEST(MainJob, AutopilotsPlayARoundToTheEnd) {
  const MatchResult r = RunMatch(Short(5));
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_FALSE(r.winner.empty());
  int shots = 0, kills = 0, deaths = 0;
  for (const ActorResult& a : r.actors) shots += a.shots, kills += a.kills, deaths += a.deaths;
  EXPECT_GT(shots, 0);
  EXPECT_EQ(kills, static_cast<int>(r.kills.size()));
  EXPECT_EQ(kills, deaths);
}

TEST(MainJob, SameSeedSameSummary) {
  const MatchSettings s = Short(9);
  EXPECT_EQ(SummaryJson(s, RunMatch(s), false), SummaryJson(s, RunMatch(s), false));
}

// One player and bots: the bot manager fills the room, and the bots'
// statistics, kills and deaths are in the results beside the player's.
TEST(MainJob, BotsFillTheRoomAndPlay) {
  MatchSettings s = Short(6);
  s.players = 1;
  s.bots = 5;
  s.replay = true;
  const MatchResult r = RunMatch(s);
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  int bots = 0, deaths = 0, botShots = 0;
  for (const ActorResult& a : r.actors) {
    bots += a.bot;
    deaths += a.deaths;
    if (!a.bot) continue;
    botShots += a.shots;
    EXPECT_EQ(a.hits, -1) << a.name;
  }
  EXPECT_EQ(bots, 5);
  EXPECT_GT(botShots, 0);
  EXPECT_GT(deaths, 0);
  EXPECT_EQ(deaths, static_cast<int>(r.kills.size()));
  // Every actor that played is in the replay, players first.
  ASSERT_GE(r.replay.actors.size(), 6u);
  EXPECT_EQ(r.replay.actors[0].name, "Player1");
  EXPECT_TRUE(r.replay.actors[1].bot);
}

// Matches on several threads share only process-wide counters that order
// things within one match: the results do not depend on the thread count.
TEST(MainJob, ThreadsDoNotChangeTheResults) {
  MatchSettings s = Short(11);
  s.players = 2;
  s.roundSeconds = 25;
  const std::string one = BatchJson(s, RunMatches(s, 4, 1));
  EXPECT_EQ(one, BatchJson(s, RunMatches(s, 4, 4)));
  EXPECT_NE(one.find("\"accuracy\""), std::string::npos);
}

// Latency, jitter and loss: the match still ends and every member shows the same score.
TEST(MainJob, PoorLinksStillAgreeOnTheScore) {
  MatchSettings s = Short(3);
  s.latencyMs = 120;
  s.jitterMs = 40;
  s.lossPercent = 10;
  const MatchResult r = RunMatch(s);
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.scoresAgree);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
}

TEST(MainJob, RichTextForTerminalAndPipe) {
  const std::string feed = "<color=#3373FFFF>Player1</color> <color=#FF3333>Player2</color>";
  EXPECT_EQ(RenderRichText("<b>big</b> <size=25>x</size>", false), "big x");
  EXPECT_EQ(RenderRichText(feed, false), "Player1 Player2");
  EXPECT_EQ(RenderRichText(feed, true), "\x1b[38;2;51;115;255mPlayer1\x1b[0m \x1b[38;2;255;51;51mPlayer2\x1b[0m");
  KillRecord k;
  k.killer = "Player1";
  k.victim = "Player2";
  k.weapon = "M4";
  k.headShot = true;
  EXPECT_EQ(KillLine(k, feed, false), "Player1 [M4, head shot] Player2");
  EXPECT_EQ(KillLine(k, feed, true), "\x1b[38;2;51;115;255mPlayer1\x1b[0m [M4, head shot] \x1b[38;2;255;51;51mPlayer2\x1b[0m");
  EXPECT_EQ(RenderRichText("a < b", false), "a < b");
}

// The autopilots play the flags: one is taken, carried home and captured,
// the room's score says so, and the summary lists it.
TEST(MainJob, CaptureTheFlagAutopilotsCaptureAFlag) {
  MatchSettings s = Short(1);
  s.mode = "CTF";
  s.roundSeconds = 60;
  const std::optional<Played> played = FirstWith(s, "capture", 4);
  ASSERT_TRUE(played) << "no capture in seeds 1 to 4";
  const MatchResult* r = &played->result;
  EXPECT_TRUE(r->errors.empty()) << r->errors.front();
  EXPECT_TRUE(r->scoresAgree);
  int captures = 0;
  for (const ObjectiveRecord& o : r->objectives) {
    EXPECT_EQ(o.what, "capture");
    EXPECT_TRUE(o.who.starts_with("Player")) << o.who;
    ++captures;
  }
  ASSERT_EQ(r->teamScores.size(), 2u);
  EXPECT_EQ(r->teamScores[0] + r->teamScores[1], captures);
  EXPECT_NE(SummaryJson(played->settings, *r, false).find("\"captures\": " + std::to_string(captures)), std::string::npos);
  EXPECT_NE(ResultsTable(*r).find("captures: " + std::to_string(captures)), std::string::npos);
}

// The attackers' carrier goes to a zone and holds the key until the bomb is
// planted; the same seed plays the same demolition match.
TEST(MainJob, DemolitionAutopilotsPlantTheBomb) {
  MatchSettings s = Short(6);
  s.mode = "DM";
  s.goal = 1;  // three rounds
  s.roundSeconds = 60;
  const std::optional<Played> played = FirstWith(s, "plant", 4);
  ASSERT_TRUE(played) << "no plant in seeds 6 to 9";
  const MatchResult& r = played->result;
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  for (const ObjectiveRecord& o : r.objectives) {
    if (o.what == "plant") {
      EXPECT_TRUE(o.where == "A" || o.where == "B") << o.where;
    }
  }
  const std::string json = SummaryJson(played->settings, r, false);
  EXPECT_NE(json.find("\"plants\": "), std::string::npos);
  EXPECT_EQ(SummaryJson(played->settings, RunMatch(played->settings), false), json)
      << "seed " << played->settings.seed;
}

// Levels from lifetime score: the table look-ups, other members' levels, the
// lobby's level-up mark, the in-match notice and the level preview.

#include "match/match_fixture.h"

#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/properties_keys.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "progression/qn_LevelChecker.h"
#include "progression/qn_LevelManager.h"
#include "progression/qn_LevelPreview.h"
#include "progression/qn_LevelPreviewUI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelt;
using namespace kelt_match_test;

namespace {

// Builds a level table from score thresholds, which the tests pass in ascending order.
std::vector<LevelInfo> Table(std::initializer_list<int> thresholds) {
  std::vector<LevelInfo> t;
  int i = 0;
  // Braced initialisers are evaluated left to right, so the name and icon use `i` before `++i`
  // raises it. The first entry is "Rank 0" with "icons/rank0" and 1 as its last field.
  for (int s : thresholds) t.push_back({"Rank " + std::to_string(i), s, "icons/rank" + std::to_string(i), ++i});
  return t;
}

KillInfo AKill() {
  KillInfo k;
  k.Killer = "A";
  k.Killed = "B";
  k.KillMethod = "M4A1";
  return k;
}

// A signed-in account with a lifetime score.
struct ScoredAccount : FakeAccount {
  // Tests change this directly to move the account's saved score.
  int score = 0;
  int lifetimeScore() const override { return score; }
};

}  // namespace

TEST(Levels, ScoreLooksUpTheHighestThresholdReached) {
  Device d("d");
  DeviceScope scope(d);
  qn_LevelManager m;
  m.Levels = Table({0, 100, 300});
  struct Case { int score, level, next; };
  // A threshold counts as reached at exactly its value: 299 is level 1 and 300 is level 2. At the
  // top level the next level is the same entry, and a negative score falls to level 0.
  for (Case c : {Case{0, 0, 1}, {99, 0, 1}, {100, 1, 2}, {299, 1, 2}, {300, 2, 2}, {10000, 2, 2}, {-5, 0, 1}}) {
    EXPECT_EQ(m.GetLevelID(c.score), c.level) << c.score;
    // The results point into Levels itself, so they are good only until the table is replaced or
    // cleared.
    EXPECT_EQ(m.GetLevel(c.score), &m.Levels[static_cast<size_t>(c.level)]) << c.score;
    EXPECT_EQ(m.GetNextLevel(c.score), &m.Levels[static_cast<size_t>(c.next)]) << c.score;
  }
  m.Levels = Table({50, 200});
  EXPECT_EQ(m.GetLevelID(10), 0);  // below the first threshold is still level 0
  // Checked before the table is cleared, so the warning found further down can only come from the
  // empty table.
  EXPECT_FALSE(d.log().Contains(LogLevel::Warning, qn_LevelManager::kEmptyTable));

  m.Levels.clear();
  // An empty table still gives the usable index 0, with a warning, while the entry look-ups give
  // null. Callers of those must check.
  EXPECT_EQ(m.GetLevelID(500), 0);
  EXPECT_TRUE(d.log().Contains(LogLevel::Warning, qn_LevelManager::kEmptyTable));
  EXPECT_EQ(m.GetLevel(500), nullptr);
  EXPECT_EQ(m.GetNextLevel(500), nullptr);
  EXPECT_EQ(m.GetLevel(), nullptr);
  EXPECT_EQ(m.GetLevelID(), 0);
}

TEST(Levels, SignedInUserAndOtherMembers) {
  Device d("d");
  DeviceScope scope(d);
  qn_LevelManager m;
  m.Levels = Table({0, 100, 300});
  EXPECT_EQ(m.GetSavedScore(), 0);  // no account
  ScoredAccount account;
  account.score = 120;
  // From here the calls without an argument use the account's lifetime score: 120 lies between 100
  // and 300, which is level 1.
  MatchAccount::Set(&account);
  EXPECT_EQ(m.GetLevelID(), 1);
  EXPECT_EQ(m.GetLevel(), &m.Levels[1]);

  NetPlayer member;
  member.properties.Set(PropertiesKeys::TotalScore, int32_t{250});
  member.properties.Set(PropertiesKeys::ScoreKey, int32_t{60});
  EXPECT_EQ(m.GetPlayerLevelInfo(&member), &m.Levels[2]);  // 250 + 60 this match
  // With the switch off the score of the running match is left out, so 250 alone gives level 1.
  m.UpdateLevelsInMidGame = false;
  EXPECT_EQ(m.GetPlayerLevelInfo(&member), &m.Levels[1]);
  // A total of the wrong type from a peer counts as none.
  member.properties.Set(PropertiesKeys::TotalScore, std::string("lots"));
  // The switch is still off, so the member's 60 is not added and the score is 0.
  EXPECT_EQ(m.GetPlayerLevelInfo(&member), &m.Levels[0]);
  EXPECT_EQ(m.GetPlayerLevelInfo(nullptr), nullptr);
  // The account is a local of this test, so the stored pointer has to be cleared before it goes
  // out of scope.
  MatchAccount::Set(nullptr);
}

TEST(Levels, LobbyMarksALevelReachedSinceItWasRecorded) {
  Device d("d");
  DeviceScope scope(d);
  qn_LevelManager m;
  m.Levels = Table({0, 100, 300});
  ScoredAccount account;
  account.score = 150;
  MatchAccount::Set(&account);
  // Records the level of the saved score, 150, as the one later checks are compared with.
  m.GetInfo();
  EXPECT_EQ(m.LastLevel, 1);
  // 299 is more score but the same level 1, so there is no mark. One point more reaches level 2.
  m.Check(299);
  EXPECT_FALSE(m.isNewLevel());
  m.Check(300);
  EXPECT_TRUE(m.isNewLevel());
  m.Check(120);  // a later, lower check does not clear the mark
  EXPECT_TRUE(m.isNewLevel());
  m.Refresh();
  EXPECT_FALSE(m.isNewLevel());
  MatchAccount::Set(nullptr);
}

namespace {

// A one-member match with a level checker on A's device. The saved score of 90 is 10 short of
// level 1, so small posted scores are enough to cross it.
struct CheckerRoom {
  MatchSim s;
  Member a = s.Add("A");
  ScoredAccount account;
  qn_LevelChecker* checker = nullptr;
  Animator* animator = nullptr;
  AudioSource* audio = nullptr;

  CheckerRoom() {
    s.Create(a, RoomRules("TDM", 600, 100));
    account.score = 90;
    a.On([&] {
      // The account and the table must be in place before the checker is added, because it takes
      // its starting level from them.
      MatchAccount::Set(&account);
      qn_LevelManager::Instance().Levels = Table({0, 100, 300, 600});
      GameObject& go = GameObject::Create("LevelUp");
      animator = &go.AddComponent<Animator>();
      audio = &go.AddComponent<AudioSource>();
      checker = &go.AddComponent<qn_LevelChecker>();
      checker->newLevelSound = "sfx/levelup";
      return 0;
    });
  }
  // Clears the account pointer on A's device while `account` still exists. Members are destroyed
  // only after this body has run.
  ~CheckerRoom() {
    a.On([] {
      MatchAccount::Set(nullptr);
      return 0;
    });
  }
  // The score is posted before the kill event is fired, because the checker looks at the level
  // when the event arrives. Posted scores add up over the calls, on top of the saved 90.
  void KillScoring(int score) {
    a.On([&] {
      qn_Extensions::PostScore(a.client->localPlayer(), score);
      qn_EventHandler::FireLocalKillEvent(AKill());
      return 0;
    });
  }
  // Counts how often the animator was told to play `state`, from its recorded calls.
  int Plays(std::string_view state) const {
    int n = 0;
    for (const auto& c : animator->calls())
      if (c.op == "Play" && c.name == state) ++n;
    return n;
  }
};

}  // namespace

TEST(LevelChecker, AnnouncesTheNewLevelIndexOnceAndHidesAfterItsTime) {
  CheckerRoom r;
  EXPECT_EQ(r.checker->actualLevel, 0);
  EXPECT_FALSE(r.checker->shown());

  r.KillScoring(5);  // 95: still level 0
  EXPECT_FALSE(r.checker->shown());
  EXPECT_EQ(r.checker->CountOf("ShowLevel"), 0u);

  r.KillScoring(220);  // 315: skips level 1, shows the index of level 2 once
  EXPECT_TRUE(r.checker->shown());
  // The notice shows the level's index, not its name "Rank 2".
  EXPECT_EQ(r.checker->Value("levelText"), "2");
  EXPECT_EQ(r.checker->CountOf("ShowLevel"), 1u);
  EXPECT_EQ(r.Plays("show"), 1);
  ASSERT_EQ(r.audio->played().size(), 1u);
  EXPECT_EQ(r.audio->played()[0].clip, "sfx/levelup");
  r.KillScoring(10);  // same level: nothing new
  EXPECT_EQ(r.checker->CountOf("ShowLevel"), 1u);

  // The hide is due 5.5 s after the notice appeared. At 5.4 s it has not started, and at 5.6 s it
  // has.
  r.s.sim.RunFor(5.4);  // show clip 0.5 + 5 s
  EXPECT_EQ(r.Plays("hide"), 0);
  r.s.sim.RunFor(0.2);
  EXPECT_EQ(r.Plays("hide"), 1);
  // The notice stays visible while the hide clip plays and goes away only after it.
  EXPECT_TRUE(r.checker->shown());
  r.s.sim.RunFor(0.6);
  EXPECT_FALSE(r.checker->shown());
}

TEST(LevelChecker, ANewLevelWhileShowingRestartsTheHoldAndReEnablingRereadsTheLevel) {
  CheckerRoom r;
  r.KillScoring(20);  // 110: level 1
  // The first hide would come at 5.5 s. The second level arrives at 4 s and moves it to 9.5 s, so
  // nothing has been hidden at 6 s, and exactly one hide has played by 9.8 s.
  r.s.sim.RunFor(4);
  r.KillScoring(200);  // 330: level 2, the pending hide is cancelled
  EXPECT_EQ(r.checker->Value("levelText"), "2");
  r.s.sim.RunFor(2);
  EXPECT_EQ(r.Plays("hide"), 0);
  EXPECT_TRUE(r.checker->shown());
  r.s.sim.RunFor(3.8);
  EXPECT_EQ(r.Plays("hide"), 1);

  r.a.On([&] {
    // The kill fired while the checker is disabled must not announce anything. Enabling it again
    // takes level 3 as the starting point without showing a notice for it.
    r.checker->SetEnabled(false);
    qn_EventHandler::FireLocalKillEvent(AKill());
    r.account.score = 600;  // the saved score moved on
    r.checker->SetEnabled(true);
    return 0;
  });
  EXPECT_EQ(r.checker->actualLevel, 3);
  EXPECT_FALSE(r.checker->shown());
}

TEST(LevelPreview, RowsShowProgressAndTheNextLevelToReach) {
  Device d("d");
  DeviceScope scope(d);
  ScoredAccount account;
  account.score = 150;
  MatchAccount::Set(&account);
  // The table is set before the component is added, because the rows are built from it.
  qn_LevelManager::Instance().Levels = Table({0, 100, 300, 600});
  qn_LevelManager::Instance().Levels[0].Name = "Recruit";
  GameObject& go = GameObject::Create("Levels");
  auto& preview = go.AddComponent<qn_LevelPreview>();
  EXPECT_FALSE(preview.shown());

  const auto rows = preview.Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]->Value("name"), "RECRUIT");
  // Only the displayed name is upper-cased. The row's object keeps the name as written in the
  // table.
  EXPECT_EQ(rows[0]->gameObject().name(), "Recruit");
  EXPECT_EQ(rows[2]->Value("xp"), "300XP");
  // A threshold of 0 can't be divided by, so the row counts as full. The unreached rows show score
  // over threshold: 150/300 is 0.50 and 150/600 is 0.25.
  EXPECT_EQ(rows[0]->Value("progress"), "1.00");  // threshold 0
  EXPECT_EQ(rows[1]->Value("progress"), "1.00");  // reached: the template's fill
  EXPECT_EQ(rows[2]->Value("progress"), "0.50");
  EXPECT_EQ(rows[3]->Value("progress"), "0.25");
  // The selected row is the next level to reach, 300, not the level 1 the account already holds.
  EXPECT_EQ(preview.selectedLevel.get(), rows[2]);
  EXPECT_FLOAT_EQ(preview.scroll(), 0.5f);

  preview.ShowList();
  EXPECT_TRUE(preview.shown());
  EXPECT_EQ(preview.Value("scoreText"), "150 XP");
  EXPECT_EQ(preview.Value("currentLevelImg"), "icons/rank1");
  EXPECT_EQ(preview.Value("nextLevelImg"), "icons/rank2");
  EXPECT_EQ(preview.Value("progress"), "0.50");

  MatchAccount::Set(nullptr);  // without an account the preview shows 10000
  // The header has to be recalculated after the account changes. 10000 lies beyond the last
  // threshold of 600, so the top level is both current and next, and the bar stops at full.
  preview.CalculateLevel();
  EXPECT_EQ(preview.Value("scoreText"), "10000 XP");
  EXPECT_EQ(preview.Value("currentLevelImg"), "icons/rank3");
  EXPECT_EQ(preview.Value("nextLevelImg"), "icons/rank3");
  EXPECT_EQ(preview.Value("progress"), "1.00");
}

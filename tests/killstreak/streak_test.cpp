// The streak counter, its announcements and the unlocking of abilities.

#include "streak_fixture.h"

#include "core/extensions.h"
#include "core/input_gate.h"

namespace kelt_streak_test {
namespace {

TEST(KillStreakTexts, OrdinalsAndAnnouncementTexts) {
  // The last digit picks the suffix unless the last two are 11, 12 or 13, which take "th": 101
  // gives "101st" but 111 gives "111th". Zero and negative numbers get no suffix.
  const std::pair<int, const char*> ordinals[] = {{-3, "-3"},    {0, "0"},       {1, "1st"},     {2, "2nd"},
                                                  {3, "3rd"},    {4, "4th"},     {11, "11th"},   {12, "12th"},
                                                  {13, "13th"},  {21, "21st"},   {22, "22nd"},   {101, "101st"},
                                                  {111, "111th"}, {112, "112th"}, {113, "113th"}, {123, "123rd"}};
  for (auto& [n, text] : ordinals) EXPECT_EQ(qn_KillNotifierUtils::AddOrdinal(n), text) << n;

  KillStreakInfo e;
  e.KillName = "Double Kill";
  const std::pair<int, const char*> counted[] = {{1, "1ST KILL"}, {11, "11TH KILL"}, {12, "12TH KILL"},
                                                 {13, "13TH KILL"}, {21, "21ST KILL"}};
  for (auto& [n, text] : counted) {
    e.killID = n;
    EXPECT_EQ(qn_KillNotifier::TextOf(e, KillNotifierTextType::KillCount), text);
  }
  // The name is put in capitals and the count plays no part, although killID is still 21 from the
  // loop.
  EXPECT_EQ(qn_KillNotifier::TextOf(e, KillNotifierTextType::KillName), "DOUBLE KILL");
}

qn_KillstreakAbilityInfo AbilityOf(AbilityType id, int kills) {
  qn_KillstreakAbilityInfo a;
  a.abilityID = id;
  a.KillsRequired = kills;
  return a;
}

// CheckKill looks for the first ability that is neither available nor used and whose kills have
// been reached, and marks it available.
TEST(KillStreakData, OneAbilityUnlocksPerKillInListOrder) {
  qn_KillStreakData d;
  d.killStreaksAbilities = {AbilityOf(AbilityType::UAV, 3), AbilityOf(AbilityType::Helicopter, 3),
                            AbilityOf(AbilityType::MissileGust, 5)};
  struct Step {
    int kill;
    // Empty for a kill that must unlock nothing.
    std::optional<AbilityType> unlocks;
  };
  // Two abilities of 3 kills: the third kill unlocks the first, the fourth the second.
  const Step steps[] = {{1, {}}, {2, {}}, {3, AbilityType::UAV}, {4, AbilityType::Helicopter},
                        {5, AbilityType::MissileGust}, {6, {}}};
  // All steps work on the same list, so each depends on those before. At kill 4 the UAV is already
  // available and the search moves on to the helicopter, whose 3 kills are long reached; at kill 6
  // nothing is left.
  for (const Step& s : steps) {
    qn_KillstreakAbilityInfo* got = nullptr;
    EXPECT_EQ(d.CheckKill(s.kill, got), s.unlocks.has_value()) << "kill " << s.kill;
    if (s.unlocks) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->abilityID, *s.unlocks);
      EXPECT_TRUE(got->Available);
    }
  }
  // A used ability never unlocks again; ResetUsage frees it, ResetAll locks everything.
  d.killStreaksAbilities[0].Available = false;
  // Together with the line above, this is the state of a spent ability: no longer available, and
  // marked as used.
  d.killStreaksAbilities[0].Used = true;
  qn_KillstreakAbilityInfo* got = nullptr;
  // Nine kills satisfy every entry and the other two are already available, so only the Used mark
  // can keep the first from unlocking.
  EXPECT_FALSE(d.CheckKill(9, got));
  d.ResetUsage();
  EXPECT_FALSE(d.killStreaksAbilities[0].Used);
  // ResetUsage clears the used marks but leaves unlocked abilities unlocked.
  EXPECT_TRUE(d.killStreaksAbilities[1].Available);
  d.ResetAll();
  for (auto& a : d.killStreaksAbilities) EXPECT_FALSE(a.Available || a.Used);
  // The result points into the list itself, so changes made through it alter the asset, and it
  // must not be kept across a change of the list's size.
  EXPECT_EQ(d.GetAbility(AbilityType::Helicopter), &d.killStreaksAbilities[1]);
}

TEST(KillStreakData, AssetsReadKeysByNameAndReportBrokenEntries) {
  // Loading reports to the log of the current device, so one must be in scope before FromJson
  // runs.
  Device dev("d");
  DeviceScope scope(dev);
  // The first entry names its key, the second gives ability and key as plain numbers; both forms
  // are accepted.
  auto j = ParseJson(R"({"killStreaksAbilities":[{"AbilityName":"UAV","ExecuteKeyCode":"Keypad3"},
                                               {"abilityID":2,"ExecuteKeyCode":60,"KillsRequired":0}]})");
  ASSERT_TRUE(j);
  qn_KillStreakData d = qn_KillStreakData::FromJson(*j, "KillStreakData");
  ASSERT_EQ(d.killStreaksAbilities.size(), 2u);
  EXPECT_EQ(d.killStreaksAbilities[0].ExecuteKeyCode, KeyCode::Keypad3);
  EXPECT_EQ(d.killStreaksAbilities[1].abilityID, AbilityType::Helicopter);
  EXPECT_EQ(d.killStreaksAbilities[1].ExecuteKeyCode, static_cast<KeyCode>(60));
  // The entry that needs 0 kills is reported yet still loaded, as the size of 2 above shows; its
  // index in the message counts from 0.
  EXPECT_TRUE(dev.log().Contains(LogLevel::Error,
                                 "KillStreakData: killStreaksAbilities[1] needs 0 kills; it unlocks at the first kill."));
  // An unknown key or ability spoils the asset: no abilities rather than wrong ones.
  for (const char* bad : {R"({"killStreaksAbilities":[{"ExecuteKeyCode":"Keypad99"}]})",
                          R"({"killStreaksAbilities":[{"abilityID":"Tank"}]})"}) {
    auto b = ParseJson(bad);
    ASSERT_TRUE(b);
    EXPECT_TRUE(qn_KillStreakData::FromJson(*b, "KillStreakData").killStreaksAbilities.empty()) << bad;
  }

  qn_KillNotifierData n;
  EXPECT_EQ(n.GetKillStreakInfo(1), nullptr);  // an empty list announces nothing
  // With three entries, kill n takes entry n - 1 and later kills stay on the last: kill 1 gives
  // index 0, kill 3 index 2, and kill 40 index 2 again.
  n.KillsStreaks.resize(3);
  EXPECT_EQ(n.GetKillStreakInfo(1), &n.KillsStreaks[0]);
  EXPECT_EQ(n.GetKillStreakInfo(3), &n.KillsStreaks[2]);
  EXPECT_EQ(n.GetKillStreakInfo(40), &n.KillsStreaks[2]);
}

int Score(Member& m) {
  return m.On([&] { return qn_Extensions::GetPlayerScore(m.client->localPlayer()); });
}

TEST(KillStreak, AnnouncementsRestartAfterDeathWhileUnlockedAbilitiesStay) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}});
  Member& a = m[0];
  // Taken before any kill, so that only the extra scores of the announcements are measured.
  const int score0 = Score(a);
  // The shipped announcements: five entries with extra scores 0, 10, 20, 30, 40.
  const char* texts[] = {"1ST KILL", "2ND KILL", "3RD KILL", "4TH KILL", "5TH KILL", "6TH KILL"};
  // Six kills against five entries: the sixth reuses the last entry, but its text still carries
  // the real count.
  for (const char* t : texts) {
    Kill(a);
    s.sim.Step();
    EXPECT_EQ(Notifier(a)->Value("text"), t);
    EXPECT_TRUE(Notifier(a)->shown());
  }
  s.sim.RunFor(0.5);
  // Kills beyond the list reuse its last entry, extra score included.
  EXPECT_EQ(Score(a) - score0, 0 + 10 + 20 + 30 + 40 + 40);
  // Three kills unlocked the UAV, five the missile gust.
  EXPECT_TRUE(Ability(a, AbilityType::UAV)->Available);
  EXPECT_TRUE(Ability(a, AbilityType::MissileGust)->Available);
  // It needs more than the six kills credited so far; otherwise the sixth would have unlocked it.
  EXPECT_FALSE(Ability(a, AbilityType::Helicopter)->Available);
  EXPECT_EQ(Handler(a)->availableAbilities.size(), 2u);
  EXPECT_EQ(AbilityUI(a)->BindingOf(*Ability(a, AbilityType::UAV))->Value("state"), "active");
  EXPECT_EQ(AbilityUI(a)->BindingOf(*Ability(a, AbilityType::Helicopter))->Value("state"), "dimmed");

  // While the chat has the keyboard the key uses nothing.
  a.On([] {
    qn_Game::Input::SetBlock(qn_Game::Blocker::Chat, true);
    return 0;
  });
  s.Press(a, KeyCode::Alpha5);
  EXPECT_FALSE(Handler(a)->isExecutingAbility);
  EXPECT_TRUE(Ability(a, AbilityType::UAV)->Available);
  a.On([] {
    // The block stays until it is lifted; without this the next key press would be swallowed as
    // well.
    qn_Game::Input::SetBlock(qn_Game::Blocker::Chat, false);
    return 0;
  });
  s.Press(a, KeyCode::Alpha5);  // the UAV's key: used and spent at once
  EXPECT_TRUE(Ability(a, AbilityType::UAV)->Used);
  EXPECT_EQ(AbilityUI(a)->BindingOf(*Ability(a, AbilityType::UAV))->Value("state"), "dimmed");
  // Lets the UAV's use finish, so the handler is no longer busy when the death comes.
  s.sim.RunFor(3);

  Die(a);
  s.sim.Step();
  EXPECT_EQ(a.Get<qn_KillStreakManager>()->currentStreak, 0);
  EXPECT_FALSE(Notifier(a)->shown());
  EXPECT_EQ(Notifier(a)->opacity(), 0.f);
  // Three kills reach the UAV's requirement again, so its staying locked below is due to the used
  // mark and not to a lack of kills.
  for (const char* t : {"1ST KILL", "2ND KILL", "3RD KILL"}) {
    Kill(a);
    s.sim.Step();
    EXPECT_EQ(Notifier(a)->Value("text"), t);
  }
  // The spent UAV does not come back; the unused missile gust survived the death.
  EXPECT_FALSE(Ability(a, AbilityType::UAV)->Available);
  EXPECT_TRUE(Ability(a, AbilityType::UAV)->Used);
  EXPECT_TRUE(Ability(a, AbilityType::MissileGust)->Available);
  // Asserted rather than expected, because the next line reads element 0.
  ASSERT_EQ(Handler(a)->availableAbilities.size(), 1u);
  EXPECT_EQ(Handler(a)->availableAbilities[0]->abilityID, AbilityType::MissileGust);
}

// The announcements shown, in order.
std::vector<std::string> Shown(Member& m) {
  // Built from the recorded calls, so it also lists announcements already gone from the screen,
  // back to the last ClearCalls.
  std::vector<std::string> out;
  for (auto& c : Notifier(m)->calls())
    if (c.name == "ShowKill") out.push_back(c.args[0]);
  return out;
}

TEST(KillStreak, QuickKillsReplaceOrQueueTheirAnnouncements) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}});
  Member& a = m[0];
  // Overriding: each new kill shows at once over the current one.
  Kill(a);
  // Well inside the 3 s of the first announcement, so the second kill really has something to
  // replace.
  s.sim.RunFor(0.5);
  Kill(a);
  s.sim.Step();
  EXPECT_EQ(Shown(a), (std::vector<std::string>{"1ST KILL", "2ND KILL"}));
  EXPECT_EQ(Notifier(a)->opacity(), 1.f);
  s.sim.RunFor(4);  // 3 s shown, then a third of a second's fade
  EXPECT_FALSE(Notifier(a)->isShowing());
  EXPECT_FALSE(Notifier(a)->shown());

  // Not overriding: the next ones wait their turn, in order.
  Die(a);
  // Forgets the two announcements above. The death has also restarted the streak, so the texts
  // begin again at "1ST KILL".
  Notifier(a)->ClearCalls();
  a.On([] {
    qn_KillNotifierData::Instance().OverrideOnNewStreak = false;
    return 0;
  });
  // Three kills with no step between them land in one frame: the first is shown and the other two
  // go into the queue.
  Kill(a);
  Kill(a);
  Kill(a);
  s.sim.Step();
  EXPECT_EQ(Shown(a), (std::vector<std::string>{"1ST KILL"}));
  // Just short of the 3 s an announcement stays, so the first must still be there.
  s.sim.RunFor(2.9);
  EXPECT_EQ(Notifier(a)->Value("text"), "1ST KILL");
  // 3.5 s in all: the first has ended after 3 s and its fade, about 3.33 s, and the second has
  // taken over.
  s.sim.RunFor(0.6);
  EXPECT_EQ(Shown(a), (std::vector<std::string>{"1ST KILL", "2ND KILL"}));
  // At 7 s the second is over too, having ended near 6.7 s, and the third is up; the last wait
  // reaches 10.5 s, beyond its end near 10 s.
  s.sim.RunFor(3.5);
  EXPECT_EQ(Shown(a), (std::vector<std::string>{"1ST KILL", "2ND KILL", "3RD KILL"}));
  s.sim.RunFor(3.5);
  EXPECT_FALSE(Notifier(a)->shown());
  EXPECT_TRUE(a.Get<qn_KillStreakManager>()->queueNotifiers.empty());
}

// By default a head shot keeps the streak's own icon and adds a marker. With the flag set, the
// head shot icon takes its place and the marker goes, while the text still counts the streak.
TEST(KillStreak, HeadShotsShowTheirOwnLookOrAMarker) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}});
  Member& a = m[0];
  Kill(a, true);
  s.sim.Step();
  EXPECT_EQ(Notifier(a)->Value("icon"), "icons/kill1");
  EXPECT_EQ(Notifier(a)->Value("headShotMarker"), "shown");
  a.On([] {
    qn_KillNotifierData::Instance().prioretizeHeadShotNotification = true;
    return 0;
  });
  Kill(a, true);
  s.sim.Step();
  EXPECT_EQ(Notifier(a)->Value("text"), "2ND KILL");
  EXPECT_EQ(Notifier(a)->Value("icon"), "icons/headshot");
  EXPECT_EQ(Notifier(a)->Value("headShotMarker"), "hidden");
}

TEST(KillStreak, UnlockNoticesQueueOneAfterAnother) {
  StreakSim s;
  auto m = s.Start({{"A", Team::Team1}});
  Member& a = m[0];
  // One kill each, so the two kills below unlock the first two abilities, the UAV and then the
  // missile gust.
  EditAbilities(a, [](qn_KillStreakData& d) {
    for (auto& ab : d.killStreaksAbilities) ab.KillsRequired = 1;
  });
  auto* notice = a.Get<qn_AbilityUnlockNotifier>();
  notice->ClearCalls();
  Kill(a);
  s.sim.Step();
  Kill(a);
  s.sim.Step();
  // Two abilities are unlocked but only one notice has been shown; the second waits its turn.
  EXPECT_EQ(notice->CountOf("ShowUnlock"), 1u);
  EXPECT_EQ(notice->Value("name"), "UAV");
  // Each notice stays for its show-up animation (0.5 s) and 3.5 s more.
  s.sim.RunFor(3.9);
  EXPECT_EQ(notice->Value("name"), "UAV");
  // From 3.9 s to 4.1 s, across the 4 s at which the first notice gives way to the second.
  s.sim.RunFor(0.2);
  EXPECT_EQ(notice->Value("name"), "MISSILE GUST");
  // Ends at about 8.2 s, after two notices of 4 s each, with nothing left to show.
  s.sim.RunFor(4.1);
  EXPECT_FALSE(notice->shown());
}

}  // namespace
}  // namespace kelt_streak_test

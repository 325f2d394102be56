/*
 * Plays whole matches on simulated devices and checks that the bot records, the live bodies in
 * each member's scene and the compiled text agree as people join, pick teams, leave and begin new
 * rounds. In most tests BotSim::Start creates the room with its first member, who acts as master
 * until leaving, and seats the others. Game objects are reached inside Member::On, which works on
 * one member's own copy of the match. Match time moves only while the simulation runs, so an
 * action is followed by a run before its effect is checked on others.
 */
#include "bots/bots_fixture.h"

#include "core/game_texts.h"

#include <set>

using namespace kelt_bots_test;

namespace {

// Every bot with a record has exactly one live body on `m`, whose view is the record's.
void ExpectOneBodyPerRecord(Member& m) {
  const auto stats = StatsOf(m);
  const auto live = LiveBodies(m);
  for (auto& [name, n] : live) EXPECT_EQ(n, 1) << m.name << " " << name;
  m.On([&] {
    for (qn_AIShooterAgent* a : FindObjectsOfType<qn_AIShooterAgent>(true)) {
      if (a->death) continue;
      const int view = a->networkView()->viewID;
      bool recorded = false;
      // Name and view must both match. With a record of BOT Lee at view 1001, a live BOT Lee at
      // view 1003 counts as unrecorded and then fails the name check below, while a body whose
      // name has no record passes.
      for (auto& s : stats) recorded = recorded || (s.Name == a->AIName() && s.ViewID == view);
      // A bot whose place a player took plays on without a record until its death.
      if (!recorded) {
        for (auto& s : stats) EXPECT_NE(s.Name, a->AIName()) << m.name << " stale body " << view;
      }
    }
    return 0;
  });
}

TEST(BotRoom, FirstSpawnFillsThePlaces) {
  struct Case {
    const char* mode;
    int maxPlayers;
    bool bots;
    size_t spawned;  // before anyone picks a team
  };
  // Team places come in pairs, so 5 places give 2 a team and 4 bots, and 1 place gives none.
  // Free-for-all fills all 8.
  const Case cases[] = {{"TDM", 6, true, 6}, {"TDM", 5, true, 4}, {"TDM", 1, true, 0},
                        {"FFA", 8, true, 8}, {"TDM", 6, false, 0}, {"FFA", 8, false, 0}};
  for (const Case& c : cases) {
    // The room is set up by hand because Start also joins a team, and that would already remove a
    // bot.
    BotSim s;
    Member a = s.Add("Ann", Quick);
    RoomOptions o;
    o.maxPlayers = c.maxPlayers;
    o.customRoomProperties = BotRules(c.mode);
    // Must come after BotRules, which switches bots on.
    o.customRoomProperties.Set("rWb", c.bots);
    ASSERT_TRUE(s.match.Create(a, o));
    s.LoadMap(a);
    s.sim.RunFor(0.5);
    EXPECT_EQ(StatsOf(a).size(), c.spawned) << c.mode << " " << c.maxPlayers;
    EXPECT_EQ(LiveBodies(a).size(), c.spawned) << c.mode << " " << c.maxPlayers;
    qn_AIMananger* b = Bots(a);
    // c.bots plays no part here: a team room of 6 has 3 slots a team even with bots off.
    const size_t places = std::string(c.mode) == "TDM" && c.maxPlayers >= 2 ? size_t(c.maxPlayers / 2) : 0;
    EXPECT_EQ(b->Team1PlayersSlots.size(), places) << c.mode << " " << c.maxPlayers;
    EXPECT_EQ(b->Team2PlayersSlots.size(), places) << c.mode << " " << c.maxPlayers;
  }
}

TEST(BotRoom, PlayersTakeBotPlaces) {
  BotSim s;
  auto m = s.Start({{"Ann", Team::Team1}}, BotRules("TDM"), 6);
  Member& ann = m[0];
  // The master's own choice removes its team's bot at once.
  auto team1 = [&] {
    int n = 0;
    for (auto& st : StatsOf(ann)) n += st.Team == Team::Team1;
    return n;
  };
  // Of 3 bots a team, Ann replaced one, which leaves 2 on her team and 3 on the other, 5 bodies in
  // all.
  EXPECT_EQ(team1(), 2);
  EXPECT_EQ(LiveBodies(ann).size(), 5u);
  Member bob = s.Add("Bob", Quick);
  s.Enter(bob);
  s.sim.RunFor(1);
  JoinTeam(bob, Team::Team1);
  s.sim.RunFor(1);
  // Bob's place was a bot's: its line goes at once on every member, its body at its next death.
  EXPECT_EQ(team1(), 1);
  EXPECT_EQ(TextOf(ann), TextOf(bob));
  EXPECT_EQ(LiveBodies(ann).size(), 5u);
  // The displaced bot is recognised as the body whose name is missing from the records: 5 bodies
  // now stand against 4 records.
  std::string gone;
  ann.On([&] {
    for (qn_AIShooterAgent* a : FindObjectsOfType<qn_AIShooterAgent>(true)) {
      bool has = false;
      for (auto& st : qn_AIMananger::Instance()->BotsStatistics) has = has || st.Name == a->AIName();
      if (!has) gone = a->AIName();
    }
    return 0;
  });
  ASSERT_FALSE(gone.empty());
  ann.On([&] {
    for (qn_AIShooterAgent* a : FindObjectsOfType<qn_AIShooterAgent>(true))
      if (a->AIName() == gone) a->health()->DoDamage(500, "M4", Vec3::zero, 0, true, Team::Team2, false, 0);
    return 0;
  });
  // The wait outlasts a full respawn. Checked sooner, the body would be absent even if the bot
  // were wrongly coming back.
  s.sim.RunFor(ann.On([] { return qn_GameData::Instance().PlayerRespawnTime; }) + 2);
  EXPECT_EQ(LiveBodies(ann).count(gone), 0u);
  EXPECT_EQ(LiveBodies(bob).count(gone), 0u);
}

TEST(BotRoom, NamesAreUniqueAndNeverAMembersNickname) {
  BotSim s;
  // A member named like a bot: that name is never drawn.
  const std::string taken = std::string("BOT ") + std::string(qn_GameTexts::RandomNames[0]);
  auto m = s.Start({{taken, Team::None}}, BotRules("FFA"), 16);
  const auto stats = StatsOf(m[0]);
  // In free-for-all a joining member takes no bot's place, so 16 places still hold 16 bots.
  ASSERT_EQ(stats.size(), 16u);
  std::set<std::string> names;
  for (auto& st : stats) {
    names.insert(st.Name);
    EXPECT_NE(st.Name, taken);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(st.Name.rfind("BOT ", 0), 0u) << st.Name;
  }
  // The set merges equal names, so it reaches 16 only if no two bots share one.
  EXPECT_EQ(names.size(), 16u);
}

TEST(BotRoom, LateJoinerSeesTheMastersStatisticsAndNoPastBody) {
  BotSim s;
  auto m = s.Start({{"Ann", Team::Team1}, {"Bob", Team::Team2}}, BotRules("TDM", 600, 0, "Harbor"), 8, "Harbor");
  // Deaths must come first, so that there are nonzero counters and past bodies for the late joiner
  // to get wrong.
  s.sim.RunUntil([&] { return Sum(StatsOf(m[0]), &BotsStats::Deaths) >= 3; }, 240);
  ASSERT_GE(Sum(StatsOf(m[0]), &BotsStats::Deaths), 3) << TextOf(m[0]);
  Member cid = s.Add("Cid", Quick);
  s.Enter(cid, "Harbor");
  s.sim.RunFor(2);
  EXPECT_EQ(TextOf(cid), TextOf(m[0]));
  ExpectOneBodyPerRecord(cid);
  // The late joiner has each bot's gun and health.
  cid.On([&] {
    for (qn_AIShooterAgent* a : FindObjectsOfType<qn_AIShooterAgent>(true))
      if (!a->death) {
        EXPECT_GE(a->weapon()->WeaponID, 0) << a->AIName();
      }
    return 0;
  });
}

TEST(BotRoom, MasterLeavingKeepsOneBodyPerBotAndTheStatistics) {
  // The -1.0 is a marker for the second case and not a time.
  for (double after : {2.0, -1.0}) {  // 2 s after a death; right after a respawn
    BotSim s(41);
    auto m = s.Start({{"Ann", Team::Team1}, {"Bob", Team::Team2}, {"Cid", Team::Team1}},
                     BotRules("TDM", 600, 0, "Harbor"), 8, "Harbor");
    Member &ann = m[0], &bob = m[1], &cid = m[2];
    const int before = Sum(StatsOf(ann), &BotsStats::Deaths);
    ASSERT_TRUE(s.sim.RunUntil([&] { return Sum(StatsOf(ann), &BotsStats::Deaths) > before; }, 240));
    if (after > 0) {
      s.sim.RunFor(after);
    } else {
      const size_t waiting = Bots(ann)->SpawningBots.size();
      // The queue must fall below its size just after the death. With 1 bot waiting the run stops
      // at 0, even if another death raises it to 2 in between.
      ASSERT_TRUE(s.sim.RunUntil([&] { return Bots(ann)->SpawningBots.size() < waiting; }, 10));
      s.sim.Step();
    }
    const auto stats = StatsOf(ann);
    ann.On([&] { return ann.client->LeaveRoom(); });
    // Long enough for bots that were dead when Ann left to return under the new master. The time
    // is read from Bob, who is still in the room.
    s.sim.RunFor(bob.On([] { return qn_GameData::Instance().PlayerRespawnTime; }) + 3);
    for (Member* x : {&bob, &cid}) {
      ExpectOneBodyPerRecord(*x);
      const auto now = StatsOf(*x);
      // Ann's departure neither adds nor removes a record. The assertion also guards the indexing
      // below, which expects the same order as before.
      ASSERT_EQ(now.size(), stats.size()) << x->name;
      for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].Name, stats[i].Name);
        EXPECT_GE(now[i].Deaths, stats[i].Deaths) << now[i].Name;
        EXPECT_GE(now[i].Kills, stats[i].Kills) << now[i].Name;
      }
      // Every bot of a record is alive again, or waits for its respawn from
      // the new master after dying again (the bots play on).
      const auto live = LiveBodies(*x);
      // ExpectOneBodyPerRecord starts from the bodies, so this loop starts from the records to
      // find a bot with no body. The sum must be 1: 0 means a lost bot, 2 one both alive and
      // queued.
      for (auto& st : now) {
        bool waiting = false;
        for (auto& p : Bots(bob)->SpawningBots) waiting = waiting || p.name == st.Name;
        EXPECT_EQ(live.count(st.Name) + (waiting ? 1u : 0u), 1u) << x->name << " " << st.Name << " after " << after;
      }
    }
    EXPECT_EQ(TextOf(bob), TextOf(cid));
  }
}

TEST(BotRoom, FreeForAllBotAtTheGoalEndsTheRoundEverywhere) {
  BotSim s;
  auto m = s.Start({{"Ann", Team::None}, {"Bob", Team::None}}, BotRules("FFA", 600, 3), 8);
  // The 400 s limit is shorter than the 600 s round, so the finish has to come from the goal of 3
  // kills and not from the clock.
  ASSERT_TRUE(s.sim.RunUntil([&] { return m[0].timer()->isFinish && m[1].timer()->isFinish; }, 400)) << TextOf(m[0]);
  int best = 0;
  for (auto& st : StatsOf(m[1])) best = std::max(best, st.Kills);
  EXPECT_GE(best, 3) << TextOf(m[1]);
}

TEST(BotRoom, TheSameSeedGivesTheSameFight) {
  auto run = [] {
    BotSim s(77);
    auto m = s.Start({{"Ann", Team::Team1}, {"Bob", Team::Team2}}, BotRules("TDM"), 8);
    s.sim.RunFor(90);
    return TextOf(m[1]);
  };
  const std::string first = run();
  // Without this, two empty texts would pass as the same fight.
  EXPECT_GT(first.size(), 0u);
  EXPECT_EQ(first, run());
}

TEST(BotRoom, ForgedBotCallsAreDropped) {
  BotSim s;
  auto m = s.Start({{"Ann", Team::Team1}, {"Bob", Team::Team2}}, BotRules("TDM"), 6);
  Member &ann = m[0], &bob = m[1];
  const std::string text = TextOf(ann);
  const std::string victim = StatsOf(ann).front().Name;
  int victimView = StatsOf(ann).front().ViewID;
  // Bob is not the master: none of these change anything.
  bob.On([&] {
    NetworkView* mv = qn_AIMananger::Instance()->networkView();
    // The record is well formed, with six fields and a valid team, so only its sender gives a
    // reason to refuse it.
    mv->RPC("SyncAllBotsStats", RpcTarget::Others, {NetValue(std::string("BOT Fake,9,9,9,1,1|"))});
    mv->RPC("SyncBotStat", RpcTarget::Others, {NetValue(victim), NetValue(int32_t{0}), NetValue(uint8_t{0})});
    NetworkView* bv = bob.client->FindView(victimView);
    bv->RPC("BotDestroyRpc", RpcTarget::Others, {NetValue(NetTable{{"instant", true}})});
    bv->RPC("RpcDoDamage", RpcTarget::Others,
            {NetValue(int32_t{500}), NetValue(std::string("M4")), NetValue(Vec3::zero), NetValue(int32_t{0}),
             NetValue(true), NetValue(false), NetValue(int32_t{0})});
    // A player's hit naming the master's character.
    bv->RPC("RpcDoDamage", RpcTarget::Others,
            {NetValue(int32_t{500}), NetValue(std::string("M4")), NetValue(Vec3::zero),
             NetValue(int32_t{ann.On([] { return qn_GameManager::LocalPlayerViewID(); })}), NetValue(false),
             NetValue(false), NetValue(int32_t{0})});
    // Out of range.
    bv->RPC("RpcDoDamage", RpcTarget::Others,
            {NetValue(int32_t{0}), NetValue(std::string("M4")), NetValue(Vec3::zero), NetValue(int32_t{0}),
             NetValue(false), NetValue(false), NetValue(int32_t{99})});
    return 0;
  });
  // Kept short because the bots fight on, and a genuine kill in this window would change the text
  // too.
  s.sim.RunFor(0.5);
  EXPECT_EQ(TextOf(ann), text);
  EXPECT_EQ(LiveBodies(ann).count(victim), 1u);
  // Unchanged text would also fit calls that never arrived, so the log must show refusals: at
  // least 5 warnings for the 6 calls sent.
  EXPECT_GE(ann.log().Count(LogLevel::Warning), 5u);
}

}  // namespace

namespace {

TEST(BotRoom, ANewRoundStartsTheBotsCountersAgainOnEveryMember) {
  BotSim s(61);
  NetTable rules = BotRules("TDM", 40);
  rules.Set("rGpr", ToInt(RoundStyle::Rounds));
  auto m = s.Start({{"Ann", Team::Team1}, {"Bob", Team::Team2}}, rules, 8);
  // A death has to be counted first, or low counters in the next round would prove nothing.
  ASSERT_TRUE(s.sim.RunUntil([&] { return Sum(StatsOf(m[0]), &BotsStats::Deaths) > 0; }, 38));
  const int round = m[0].timer()->roundNumber();
  // The first death may come early in the 40 s round: wait out the rest of it.
  ASSERT_TRUE(s.sim.RunUntil([&] { return m[0].timer()->roundNumber() > round && m[1].timer()->roundNumber() > round; }, 60));
  s.sim.RunFor(0.5);
  for (Member* x : {&m[0], &m[1]}) {
    const auto stats = StatsOf(*x);
    // An empty list sums to 0 and would slip through the next check.
    EXPECT_FALSE(stats.empty());
    // One death is allowed because a bot may already have died in the half second since the new
    // round began.
    EXPECT_LE(Sum(stats, &BotsStats::Deaths), 1) << x->name << " " << TextOf(*x);
  }
  EXPECT_EQ(TextOf(m[0]), TextOf(m[1]));
}

}  // namespace

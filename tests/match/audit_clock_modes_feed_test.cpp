// Kill-feed wire format, notices and local-kill texts, and the free-for-all goal
// without a connection to other players.

#include "match_fixture.h"

#include "core/event_records.h"
#include "core/properties_keys.h"
#include "core/text_format.h"
#include "match/match_seams.h"
#include "match/qn_FreeForAll.h"

using namespace kelt_match_test;

namespace {

// Runs short simulated matches with one or two members and checks what comes out of the kill feed
// and the round clock. Each test creates a room, loads the map and lets simulated time pass before
// it acts, then runs the simulation again so the effects can arrive. Calls on singletons go inside
// a member's On; the results are read from recorded events, HUD entries or the timer.
struct FeedEvents : NetworkListener {
  std::vector<NetTable> seen;
  void OnEvent(const NetEvent& e) override {
    if (e.code != PropertiesKeys::KillFeedEvent) return;
    if (const NetTable* t = e.payload.TryGet<NetTable>()) seen.push_back(*t);
  }
};

struct FakeBots : Component, IBotRoster {
  int bestKills = 0;
  bool hasBots() const override { return true; }
  bool BestBot(std::string& name, int& kills) const override {
    name = "Bot 1";
    kills = bestKills;
    return true;
  }
};

}  // namespace

TEST(KillFeedWire, TeamTravelsAsItsIntegerValue) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  FeedEvents events;
  // Added only after both members have settled, so notices from the joins stay out of the count of
  // two below. The listener is a local, so it is removed again before the test ends.
  b.On([&] { b.client->AddListener(events); return 0; });
  a.On([&] {
    qn_KillFeed::Instance()->SendKillMessageEvent("A", "B", 0, Team::Team1, false);
    qn_KillFeed::Instance()->SendTeamHighlightMessage("A", "took the flag", Team::Team2);
    return 0;
  });
  s.sim.RunFor(0.5);
  b.On([&] { b.client->RemoveListener(events); return 0; });
  ASSERT_EQ(events.seen.size(), 2u);
  const int32_t* t0 = events.seen[0].TryGet<int32_t>("team");
  const int32_t* t1 = events.seen[1].TryGet<int32_t>("team");
  // TryGet gives null when the value has another type, so a team sent as a string stops the test
  // here, before the pointers are read.
  ASSERT_TRUE(t0 && t1);
  EXPECT_EQ(*t0, ToInt(Team::Team1));
  EXPECT_EQ(*t1, ToInt(Team::Team2));
  // And the receiver reads the value back as the team.
  const std::string hex = b.On([] { return Text::ColorToHex(qn_GameData::Instance().Team2Color, false); });
  EXPECT_EQ(b.Get<qn_KillFeedHud>()->entries().back().text, "<color=#" + hex + ">A</color> took the flag");
}

TEST(KillFeed, LocalKillPanelTexts) {
  struct Case {
    bool headShot;
    const char* title;
    const char* score;
  };
  const Case cases[] = {
      {false, "KILLED IN ACTION", "M4A1 <b>+50</b>"},
      {true, "HEADSHOT!", "M4a1 <b>+50</b>\nHEADSHOT! +25"},
  };
  for (const Case& c : cases) {
    MatchSim s;
    Member a = s.Add("A");
    s.Create(a, RoomRules("TDM", 300, 50));
    s.LoadMap(a);
    s.sim.RunFor(1);
    a.On([&] {
      qn_KillFeed::Instance()->NewLocalKill(KillInfo{"A", "B", "M4a1", c.headShot});
      return 0;
    });
    const HudCall* shown = nullptr;
    // There is no break, so the latest ShowLocalKill call wins; without one the pointer stays null
    // and the assert below stops the case.
    for (const HudCall& call : a.Get<qn_KillFeedHud>()->calls())
      if (call.name == "ShowLocalKill") shown = &call;
    ASSERT_NE(shown, nullptr) << c.headShot;
    ASSERT_EQ(shown->args.size(), 3u);
    EXPECT_EQ(shown->args[0], "B");
    EXPECT_EQ(shown->args[1], c.title);
    EXPECT_EQ(shown->args[2], c.score);
  }
}

TEST(FreeForAll, OfflineOnlyABotAtTheGoalEndsTheRound) {
  struct Case {
    int playerKills, botKills;
    bool ends;
  };
  // The goal is 10 kills. A player at 10 with the best bot at 3 plays on, while a bot at 10 ends
  // the round even though the player has 2.
  const Case cases[] = {{10, 3, false}, {2, 10, true}};
  for (const Case& c : cases) {
    MatchSim s;
    Member a = s.Add("A");
    s.Create(a, RoomRules("FFA", 300, 10));
    s.LoadMap(a);
    s.sim.RunFor(1);
    a.On([&] {
      // The offline flag and the bot roster are in place before the kills are written, so anything
      // reacting to that write already sees both.
      qn_GameData::Instance().offlineMode = true;
      GameObject::Create("Bots").AddComponent<FakeBots>().bestKills = c.botKills;
      return a.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{c.playerKills}}});
    });
    s.sim.RunFor(1);
    EXPECT_EQ(a.timer()->isFinish, c.ends) << c.playerKills << " " << c.botKills;
  }
}

TEST(KillFeed, MastersOwnNoticeKeepsItsRichTextAndMemberLinesAreEscaped) {
  MatchSim s;
  Member a = s.Add("A"), b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 50));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  struct Case {
    Member* from;
    std::string sent, shown;
  };
  // Sending as the master is not enough to keep markup: A's second line is escaped just like B's.
  // Only the opening bracket of a tag is replaced; the closing one stays.
  const Case cases[] = {
      {&a, "<color=#FF0000>Team1</color> has taken A point", "<color=#FF0000>Team1</color> has taken A point"},
      {&a, "A <b>joined</b>", "A &lt;b>joined&lt;/b>"},
      {&b, "B <b>joined</b>", "B &lt;b>joined&lt;/b>"},
  };
  for (const Case& c : cases) {
    c.from->On([&] {
      qn_KillFeed::Instance()->SendMessageEvent(c.sent, false);
      return 0;
    });
    // Lets this case's line reach both members before the next is sent, since the check reads only
    // the newest entry.
    s.sim.RunFor(0.5);
    for (Member* m : {&a, &b}) EXPECT_EQ(m->Get<qn_KillFeedHud>()->entries().back().text, c.shown) << c.sent;
  }
}

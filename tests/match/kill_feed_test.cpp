// The kill feed: who may announce what, how entries travel and look, local
// kill panels and custom icons.

#include "match_fixture.h"

#include "core/event_records.h"
#include "core/properties_keys.h"
#include "core/text_format.h"

using namespace kelt_match_test;

namespace {

// Keeps a copy of every kill feed payload the service delivers to the client it is added to.
// Events with another code, or whose payload is not a table, are passed over, so the length of the
// list counts feed events alone.
struct FeedEvents : NetworkListener {
  std::vector<NetTable> seen;
  void OnEvent(const NetEvent& e) override {
    if (e.code != PropertiesKeys::KillFeedEvent) return;
    if (const NetTable* t = e.payload.TryGet<NetTable>()) seen.push_back(*t);
  }
};

}  // namespace

TEST(KillFeed, EntriesReachEveryMemberAndTheSenderOnlyThroughTheService) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 300, 50));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(1);
  const size_t before = a.Get<qn_KillFeedHud>()->entries().size();
  a.On([&] { qn_KillFeed::Instance()->SendKillMessageEvent("A", "B", 0, Team::Team1, true); return 0; });
  EXPECT_EQ(a.Get<qn_KillFeedHud>()->entries().size(), before);  // not before the service delivers it
  s.sim.RunFor(0.5);
  ASSERT_EQ(a.Get<qn_KillFeedHud>()->entries().size(), before + 1);
  EXPECT_TRUE(b.Get<qn_KillFeedHud>()->entries().back().headShot);
  // The call passed only gun ID 0, and the feed turned it into that weapon's icon.
  EXPECT_EQ(b.Get<qn_KillFeedHud>()->entries().back().icon, "icons/M4");
  // B claims a kill by A: dropped everywhere.
  const size_t bBefore = b.Get<qn_KillFeedHud>()->entries().size();
  b.On([&] { qn_KillFeed::Instance()->SendKillMessageEvent("A", "B", 0, Team::Team1, false); return 0; });
  s.sim.RunFor(0.5);
  EXPECT_EQ(b.Get<qn_KillFeedHud>()->entries().size(), bBefore);
  // The warning stands in A's log, so it is the receiver who checks whether the sender may
  // announce the line.
  EXPECT_TRUE(a.log().Contains(LogLevel::Warning, "Kill feed event from B, who may not send it, ignored"));
}

TEST(KillFeed, NoticesOnlyFromTheMemberTheyNameOrTheMaster) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 300, 0));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(1);
  struct Case { bool fromMaster; bool highlight; const char* name; const char* text; bool shown; };
  // The master may name somebody else, a plain member only itself. The "Bob" line is sent by B and
  // begins with B's name, yet must be refused: the name has to match as a whole, not as a prefix.
  // Rows without a text go out as plain messages, whose single string starts with the name.
  const Case cases[] = {
      {false, true, "A", "Join in  Team1", false},
      {false, true, "B", "Join in  Team2", true},
      {true, true, "B", "captured the flag", true},
      {false, false, "A Joined in the match", nullptr, false},
      {false, false, "Bob Joined in the match", nullptr, false},
      {false, false, "B Joined in the match", nullptr, true},
      {true, false, "B Left of match", nullptr, true},
  };
  for (const Case& c : cases) {
    Member& from = c.fromMaster ? a : b;
    // Shown rows lengthen the feed, so each row takes its own starting count.
    const size_t before = a.Get<qn_KillFeedHud>()->entries().size();
    from.On([&] {
      qn_KillFeed* f = qn_KillFeed::Instance();
      if (c.highlight) f->SendTeamHighlightMessage(c.name, c.text, Team::Team1);
      else f->SendMessageEvent(c.name, false);
      return 0;
    });
    s.sim.RunFor(0.5);
    EXPECT_EQ(a.Get<qn_KillFeedHud>()->entries().size(), before + (c.shown ? 1 : 0)) << c.name;
  }
}

TEST(KillFeed, TeamTravelsAsItsIntegerValue) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 300, 50));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(1);
  FeedEvents events;
  b.On([&] { b.client->AddListener(events); return 0; });
  // Both lines leave in one call and in this order; below, index 0 is the kill and index 1 the
  // highlight.
  a.On([&] {
    qn_KillFeed::Instance()->SendKillMessageEvent("A", "B", 0, Team::Team1, false);
    qn_KillFeed::Instance()->SendTeamHighlightMessage("A", "took the flag", Team::Team2);
    return 0;
  });
  s.sim.RunFor(0.5);
  // Comes off before the assertions, which can return early: the listener is destroyed before the
  // simulation, and the client must not keep one that is gone.
  b.On([&] { b.client->RemoveListener(events); return 0; });
  ASSERT_EQ(events.seen.size(), 2u);
  const int32_t* t0 = events.seen[0].TryGet<int32_t>("team");
  const int32_t* t1 = events.seen[1].TryGet<int32_t>("team");
  ASSERT_TRUE(t0 && t1);
  EXPECT_EQ(*t0, ToInt(Team::Team1));
  EXPECT_EQ(*t1, ToInt(Team::Team2));
  // And the receiver reads the value back as the team.
  const std::string hex = b.On([] { return Text::ColorToHex(qn_GameData::Instance().Team2Color, false); });
  // The highlight was sent with Team2, and the name alone takes that team's colour; the text after
  // the closing tag stays plain.
  EXPECT_EQ(b.Get<qn_KillFeedHud>()->entries().back().text, "<color=#" + hex + ">A</color> took the flag");
}

TEST(KillFeed, MastersOwnNoticeKeepsItsRichTextAndMemberLinesAreEscaped) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 300, 50));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(1);
  struct Case {
    Member* from;
    std::string sent, shown;
  };
  // Coming from the master is not enough to keep rich text: the second row does too, but it begins
  // with the master's own name and is treated as a member's line. Escaping replaces the opening
  // angle brackets only, so the closing ones stay as they are.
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
    s.sim.RunFor(0.5);
    for (Member* m : {&a, &b}) EXPECT_EQ(m->Get<qn_KillFeedHud>()->entries().back().text, c.shown) << c.sent;
  }
}

TEST(KillFeed, LeavingMemberShowsLeftOfMatchLocally) {
  MatchSim s;
  auto m = s.StartMatch({"A", "B"}, RoomRules("TDM", 300, 50));
  Member &a = m[0], &b = m[1];
  s.sim.RunFor(1);
  // B sends no notice itself here, so the line A shows has to come from the departure.
  b.On([&] { return b.client->LeaveRoom(); });
  s.sim.RunFor(1);
  EXPECT_EQ(a.Get<qn_KillFeedHud>()->entries().back().text, "B Left of match");
}

TEST(KillFeed, CustomIconsSkipThePlaceholderAndMissingOnesShowNoIcon) {
  MatchSim s;
  auto m = s.StartMatch({"A"}, RoomRules("TDM", 300, 50));
  Member& a = m[0];
  s.sim.RunFor(1);
  a.On([&] {
    qn_KillFeed* f = qn_KillFeed::Instance();
    // The map's ability screen has registered the streak abilities' icons already.
    f->AddCustomIcon("Drone", "icons/drone");
    f->AddCustomIcon("Mortar", "icons/missile");
    f->AddCustomIcon("Drone", "icons/other");  // a second registration changes nothing
    const int drone = f->GetCustomIconIndex("Drone");
    // Custom icons travel as the negative of their index. Index 0 must stay unused, since its
    // negative would be 0 again and read as a gun.
    EXPECT_GE(drone, 1);
    EXPECT_EQ(*f->GetCustomIcon("Drone"), "icons/drone");
    // Mortar comes right after Drone: with Drone at index 1, Mortar is at 2 and its gun ID is -2.
    EXPECT_EQ(f->CustomIconGunID("Mortar"), -(drone + 1));
    EXPECT_EQ(f->CustomIconGunID("Nope"), qn_KillFeed::kNoIcon);
    f->SendKillMessageEvent("A", "Bot", -(drone + 1), Team::Team1, false);
    f->SendKillMessageEvent("A", "Bot", qn_KillFeed::kNoIcon, Team::Team1, false);
    return 0;
  });
  s.sim.RunFor(0.5);
  auto& e = a.Get<qn_KillFeedHud>()->entries();
  // The feed may hold older lines, so the two sent here are read from the end: the mortar kill is
  // last but one, the kill without an icon last.
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[e.size() - 2].icon, "icons/missile");
  EXPECT_EQ(e.back().icon, "");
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
    // No frame has run since the kill, so the HUD call must be made inside NewLocalKill. The last
    // matching call is kept.
    for (const HudCall& call : a.Get<qn_KillFeedHud>()->calls())
      if (call.name == "ShowLocalKill") shown = &call;
    ASSERT_NE(shown, nullptr) << c.headShot;
    ASSERT_EQ(shown->args.size(), 3u);
    EXPECT_EQ(shown->args[0], "B");
    EXPECT_EQ(shown->args[1], c.title);
    EXPECT_EQ(shown->args[2], c.score);
  }
}

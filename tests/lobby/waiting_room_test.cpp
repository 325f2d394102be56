// The waiting room: teams, ready marks (a newcomer's catch-up included), and
// the master's start that moves everyone, later joiners too.
#include "lobby_fixture.h"

#include "hud/qn_LobbyHud.h"
#include "core/extensions.h"
#include "match/qn_WaitingPlayerUI.h"

#include <algorithm>

namespace kelt_lobby_test {
namespace {

std::vector<int> Ready(Player& p) { return p.waiting()->readyPlayers; }

TEST_F(LobbyTest, ReadyMarksReachEveryoneOnceEvenForAJoinerArrivingBetweenAMarkAndItsCatchUp) {
  Player a = Enter("Ann");
  Player b = Enter("Bob");
  Player c = Enter("Cid");
  Create(a, "Wait");
  ASSERT_NE(Listed(b, "Wait"), nullptr);
  ASSERT_NE(Listed(c, "Wait"), nullptr);
  ClickJoin(b, "Wait");
  ASSERT_TRUE(RunUntil([&] { return b.client->inRoom() && b.Get<qn_WaitingRoomHud>()->IsShown("WaitingRoom"); }));
  Run(0.5);
  EXPECT_EQ(b.scene(), "MainMenu");  // no map yet
  const int bob = b.client->localActorNumber();
  // Bob's mark and Cid's arrival cross: Cid may hear the mark itself and the
  // master's catch-up that lists it too.
  b.On([] {
    qn_WaitingRoomUI::Instance()->SetLocalReady();
    return 0;
  });
  EXPECT_EQ(b.Get<qn_WaitingRoomHud>()->Text("ReadyButtonText"), "CANCEL");
  ClickJoin(c, "Wait");
  ASSERT_TRUE(RunUntil([&] { return c.client->inRoom(); }));
  Run(1.5);
  for (Player* p : {&a, &b, &c}) EXPECT_EQ(Ready(*p), std::vector<int>{bob}) << p->name;
  // Teams: Ann and Bob apart, Cid with the smaller team (equal counts: Team1).
  auto team = [](Player& p) { return p.On([&] { return qn_Extensions::GetPlayerTeam(p.client->localPlayer()); }); };
  EXPECT_NE(team(a), team(b));
  EXPECT_EQ(team(c), Team::Team1);
  // The list shows the ready mark and the master; only the master may kick.
  auto* ui = c.Get<qn_WaitingRoomUI>();
  auto entries = ui->Entries();
  ASSERT_EQ(entries.size(), 3u);
  auto bobRow = std::find_if(entries.begin(), entries.end(), [&](auto* e) { return e->actorNumber == bob; });
  ASSERT_NE(bobRow, entries.end());
  EXPECT_TRUE((*bobRow)->ReadyShown);
  EXPECT_FALSE((*bobRow)->KickShown);
  EXPECT_EQ(c.Get<qn_WaitingRoomHud>()->Text("PlayerCountText"), "3 PLAYERS (6 MAX)");
  // A catch-up that repeats a mark Cid already has, names someone gone or holds
  // a piece that is no number adds each present member once; one that is not
  // the master's changes nothing.
  auto catchUp = [&](Player& from, const std::string& list) {
    from.On([&] {
      RaiseEventOptions to;
      to.targetActors = {c.client->localActorNumber()};
      return from.client->RaiseEvent(103, NetTable{{"playerID", list}}, to, true);
    });
  };
  const std::string ann = std::to_string(a.client->localActorNumber());
  catchUp(b, ann);
  catchUp(a, std::to_string(bob) + ",x," + std::to_string(bob) + ",99");
  Run(1.0);
  EXPECT_EQ(Ready(c), std::vector<int>{bob});
  EXPECT_TRUE(c.log().ContainsSubstring("is not an actor number"));
  // A second toggle clears the mark everywhere; a mark forged for another member is refused.
  b.On([] {
    qn_WaitingRoomUI::Instance()->SetLocalReady();
    return 0;
  });
  c.On([&] {
    c.client->RaiseEvent(102, NetTable{{"WaitingState", int32_t{1}}, {"playerID", int32_t{a.client->localActorNumber()}}},
                         qn_WaitingRoom::EventsAll(), true);
    return 0;
  });
  Run(1.0);
  for (Player* p : {&a, &b, &c}) EXPECT_TRUE(Ready(*p).empty()) << p->name;
  EXPECT_TRUE(a.log().ContainsSubstring("WaitingPlayerReadyEvent"));
}

TEST_F(LobbyTest, OnlyTheMastersStartMovesEveryoneAndALaterJoinerGoesStraightToTheMap) {
  Player a = Enter("Ann");
  Player b = Enter("Bob");
  Player d = Enter("Dan");
  Create(a, "Go", {}, [](qn_Lobby& l) { l.ChangeMap(+1); });  // Outpost
  ASSERT_NE(Listed(b, "Go"), nullptr);
  ClickJoin(b, "Go");
  ASSERT_TRUE(RunUntil([&] { return b.client->inRoom(); }));
  Run(1.0);
  // Bob is no master: his start does nothing, and a write of his own is refused by the service.
  b.On([&] {
    qn_WaitingRoomUI::Instance()->MasterStartTheGame();
    b.client->SetRoomProperties(NetTable{{"WaitingState", int32_t{1}}});
    return 0;
  });
  Run(3.0);
  EXPECT_EQ(a.scene(), "MainMenu");
  EXPECT_EQ(b.scene(), "MainMenu");
  EXPECT_EQ(a.client->room()->properties.Or<int32_t>("WaitingState", -1), 0);
  EXPECT_FALSE(a.Get<qn_WaitingRoomHud>()->IsShown("ReadyButton"));
  EXPECT_TRUE(b.Get<qn_WaitingRoomHud>()->IsShown("ReadyButton"));
  a.On([] {
    qn_WaitingRoomUI::Instance()->MasterStartTheGame();
    return 0;
  });
  ASSERT_TRUE(RunUntil([&] { return a.scene() == "Outpost" && b.scene() == "Outpost"; }, 8));
  // The team chosen in the waiting room is kept: the character spawns 2 s after the map.
  auto team = [](Player& p) { return p.On([&] { return qn_Extensions::GetPlayerTeam(p.client->localPlayer()); }); };
  EXPECT_NE(team(a), team(b));
  ASSERT_NE(Listed(d, "Go"), nullptr);
  ClickJoin(d, "Go");
  ASSERT_TRUE(RunUntil([&] { return d.scene() == "Outpost"; }, 8));
}

}  // namespace
}  // namespace kelt_lobby_test

// Match manager and match end: the team chosen before the match, the stored
// settings applied at match start, and the results screen's texts.

#include "match_fixture.h"

#include "core/settings.h"
#include "core/settings_keys.h"
#include "match/match_net.h"
#include "match/qn_GameFinish.h"
#include "platform/engine/prefs.h"

#include <cstdio>

using namespace kelt_match_test;

namespace {

// Follows a match from the team picked beforehand, through the settings applied at its start, to
// the results screen and the actor list. The tests set player properties, preferences or room
// properties first, then let simulated time pass and compare what the match made of them. TeamOf
// reads the raw team property and falls back to a marker text, so a missing value can be told from
// a stored None.
std::string TeamOf(Member& m) {
  return m.On([&] { return m.client->localPlayer()->properties.Or<std::string>("Team", "(none)"); });
}

}  // namespace

TEST(MatchStart, TeamChosenBeforeTheMatchIsKeptAndSpawnsAfterTwoSeconds) {
  struct Case {
    LobbyJoinMethod method;
    std::string teamAfterLoad;
    bool spawnsOnItsOwn;
  } cases[] = {{LobbyJoinMethod::WaitingRoom, "Team2", true}, {LobbyJoinMethod::DirectToMap, "None", false}};
  for (const Case& c : cases) {
    MatchSim s;
    Member a = s.Add("A", [&](qn_GameData& g) { g.lobbyJoinMethod = c.method; });
    s.Create(a, RoomRules("TDM", 300, 0));
    a.On([&] { return a.client->SetLocalPlayerProperties(NetTable{{"Team", "Team2"}}); });
    s.sim.RunFor(0.5);
    s.LoadMap(a);
    // Two checks bracket the spawn delay: no character yet at 1.5 s after loading, and one by 2.5
    // s if the case spawns by itself.
    s.sim.RunFor(1.5);
    const int m = static_cast<int>(c.method);
    EXPECT_EQ(TeamOf(a), c.teamAfterLoad) << m;
    EXPECT_FALSE(a.gm()->LocalPlayer) << m;
    s.sim.RunFor(1.0);
    EXPECT_EQ(static_cast<bool>(a.gm()->LocalPlayer), c.spawnsOnItsOwn) << m;
    if (c.spawnsOnItsOwn) {
      EXPECT_EQ(a.gm()->LocalPlayerTeam, Team::Team2);
      EXPECT_TRUE(a.Get<qn_RoomMenu>()->isPlaying);
    }
  }
}

TEST(MatchStart, StoredAnisotropicFilteringIsApplied) {
  struct {
    int stored;
    AnisotropicFiltering applied;
  } cases[] = {{0, AnisotropicFiltering::Disable}, {1, AnisotropicFiltering::Enable}, {7, AnisotropicFiltering::ForceEnable}};
  for (const auto& c : cases) {
    MatchSim s;
    Member a = s.Add("A");
    a.On([&] {
      // Stored before the room and map exist, so the value must be picked up again during the
      // match start to show in Graphics.
      PlayerPrefs::SetInt(SettingsKeys::Aniso, c.stored);
      // Something else than what the match start should leave.
      Graphics::ApplyAnisotropic(c.stored == 0 ? 1 : 0);
      return 0;
    });
    s.Create(a, RoomRules("TDM", 300, 0));
    s.LoadMap(a);
    s.sim.RunFor(0.5);
    EXPECT_EQ(a.On([] { return Graphics::anisotropicFiltering(); }), c.applied) << c.stored;
  }
}

TEST(MatchEnd, ResultsScreenShowsEveryLineAsComposed) {
  MatchSim s;
  Member a = s.Add("A");
  s.Create(a, RoomRules("TDM", 20, 0));
  s.LoadMap(a);
  s.sim.RunFor(1);
  a.On([&] {
    // Joining Team1 and giving it 3 points makes A a winner when the 20 s round runs out, which
    // the win bonus line depends on.
    qn_RoomMenu::Instance()->JoinTeam(ToInt(Team::Team1));
    a.gm()->Headshots = 1;
    a.client->SetRoomProperties(NetTable{{"rTs1", int32_t{3}}});
    return a.client->SetLocalPlayerProperties(NetTable{{"Kills", int32_t{0}}, {"Deaths", int32_t{4}}, {"Score", int32_t{100}}});
  });
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.timer()->isFinish; }, 25));
  // The exact seconds depend on when the round ended, so the expected texts are built from the
  // reported value instead of a fixed number.
  const MatchResults r = a.Get<qn_GameFinish>()->results();
  ASSERT_GT(r.secondsPlayed, 0);
  char played[64];
  std::snprintf(played, sizeof played, "TIME PLAYED <b>%02d:%02d</b> +%d", r.secondsPlayed / 60, r.secondsPlayed % 60,
                3 * r.secondsPlayed);
  // Time earns 3 points a second, then come the stored score of 100 and the win bonus of 100. For
  // 18 s that is 54 + 100 + 100 = 254. The score line shows 75 because the headshot's 25 is listed
  // separately, not added on top.
  const int total = 3 * r.secondsPlayed + 100 + 100;
  struct {
    const char* field;
    std::string text;
  } lines[] = {
      {"name", "A"},
      {"kills", "KILLS: <b>0</b>"},
      {"deaths", "DEATHS: <b>4</b>"},
      {"score", "SCORE: <b>75</b>"},
      {"winBonus", "Win Match: +100"},
      {"kdr", "-4\n<size=10>KDR</size>"},
      {"timePlayed", played},
      {"headShots", "HEADSHOT! <b>1</b> +25"},
      {"totalScore", std::to_string(total) + "\n<size=9>TOTAL SCORE</size>"},
      {"coins", "+0\n<size=9>COINS</size>"},
  };
  qn_ResultsHud* hud = a.Get<qn_ResultsHud>();
  ASSERT_NE(hud, nullptr);
  for (const auto& l : lines) EXPECT_EQ(hud->Value(l.field), l.text) << l.field;
}

TEST(MatchManager, RemoteCharacterCarriesItsTeamAsAnIntegerIntoTheActorList) {
  MatchSim s;
  Member a = s.Add("A");
  Member b = s.Add("B");
  s.Create(a, RoomRules("TDM", 300, 0));
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  b.On([&] { qn_RoomMenu::Instance()->JoinTeam(ToInt(Team::Team2)); return 0; });
  ASSERT_TRUE(s.sim.RunUntil([&] { return a.On([&] { return a.gm()->GetKeltPlayer("B") != nullptr; }); }, 5));
  // Keeps A's device current for the reads below, which are made outside On.
  DeviceScope scope(*a.device);
  KeltPlayer* rec = a.gm()->GetKeltPlayer("B");
  EXPECT_EQ(rec->Team, Team::Team2);
  ASSERT_TRUE(rec->ActorView);
  const auto& data = rec->ActorView->instantiationData();
  ASSERT_EQ(data.size(), 1u);
  // Null unless the team travelled as an int32_t, so a team name sent as text would fail here.
  const int32_t* team = data[0].TryGet<int32_t>();
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(*team, ToInt(Team::Team2));
  // The test never puts A in a team, and B must still count as its one non-teammate.
  EXPECT_EQ(a.gm()->GetNonTeamMatePlayers(false).size(), 1u);
}

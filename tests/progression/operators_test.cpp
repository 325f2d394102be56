// Operator selection: the lobby's per-team choices and favourite team, and
// the in-match cards with their bars, lock marks and flight.

#include "accounts/qn_DataBase.h"
#include "core/extensions.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/object.h"
#include "platform/engine/prefs.h"
#include "platform/engine/simulation.h"
#include "progression/qn_PSOperatorUI.h"
#include "progression/qn_PSTeamUI.h"
#include "progression/qn_PlayerSelector.h"
#include "progression/qn_PlayerSelectorData.h"
#include "progression/qn_PlayerSelectorLobby.h"
#include "progression/qn_PlayerSelectorUI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelt;
using namespace Kelt::PlayerSelector;

namespace {

// Four operators: 0 and 1 free, 2 and 3 priced; team 1 offers 0 and 3, team 2 offers 1 and 2.
class OperatorsTest : public ::testing::Test {
 protected:
  // The team lists hold positions in AllPlayers, and those positions are also the ids that get
  // stored. Reordering AllPlayers would therefore change what every number in these tests refers
  // to.
  OperatorsTest() : d(sim.AddDevice("d")) {
    d.Run([&] {
      qn_PlayerSelectorData& data = qn_PlayerSelectorData::Instance();
      data.AllPlayers = {{"Ranger", 0, "p/ranger", "Player1"},
                         {"Ghost", 0, "p/ghost", "Player2"},
                         {"Viper", 800, "p/viper", "Player2"},
                         {"Nomad", 800, "p/nomad", "Player1"}};
      data.Team1Players = {0, 3};
      data.Team2Players = {1, 2};
      data.FFAPlayers = {0, 1, 2, 3};
    });
  }
  // Creates the lobby screen on the device, after the constructor has filled the operator data it
  // reads.
  qn_PlayerSelectorLobby& Lobby() {
    qn_PlayerSelectorLobby* screen = nullptr;
    d.Run([&] { screen = &GameObject::Create("Operators").AddComponent<qn_PlayerSelectorLobby>(); });
    return *screen;
  }
  // Keeps the rows' order, so comparing the names also checks the order of the list.
  std::vector<std::string> Names(const std::vector<qn_PSOperatorUI*>& rows) {
    std::vector<std::string> out;
    for (const auto* r : rows) out.push_back(r->info.Name);
    return out;
  }
  // Must stay above `d`, which is bound to a device created by `sim` in the constructor's
  // initialiser list.
  Simulation sim{3};
  Device& d;
};

TEST_F(OperatorsTest, LobbyKeepsOneChoicePerTeamAndTheFavouriteTeam) {
  qn_PlayerSelectorLobby& screen = Lobby();
  d.Run([&] {
    // A fresh installation: the first operator for both teams, team 1 favourite.
    EXPECT_EQ(screen.TeamsUI(0)->Text("OperatorNameText"), "RANGER");
    // With nothing stored, the fallback is the first entry of AllPlayers, even though team 2 does
    // not offer Ranger.
    EXPECT_EQ(screen.TeamsUI(1)->Text("OperatorNameText"), "RANGER");
    EXPECT_EQ(screen.TeamsUI(0)->Text("TeamNameText"), Kelt::Text::ToUpper(qn_Extensions::GetTeamName(Team::Team1)));
    // The favourite team shows the mark, and the other team shows the button that would make it
    // the favourite.
    EXPECT_TRUE(screen.TeamsUI(0)->IsShown("FavUI"));
    EXPECT_FALSE(screen.TeamsUI(0)->IsShown("FavButton"));
    EXPECT_TRUE(screen.TeamsUI(1)->IsShown("FavButton"));
    // Teams are numbered from 1 here and in SetTeamFav, while TeamsUI and the window names count
    // from 0. Team 2 is therefore Windows/1.
    screen.ShowUpOperators(2);
  });
  sim.RunFor(0.6);  // the fade out and back in
  d.Run([&] {
    EXPECT_EQ(screen.FadeAlpha, 0.f);
    EXPECT_TRUE(screen.IsShown("Windows/1"));
    EXPECT_FALSE(screen.IsShown("Windows/0"));
    auto rows = screen.Rows();
    ASSERT_EQ(Names(rows), (std::vector<std::string>{"Ghost", "Viper"}));
    EXPECT_FALSE(rows[0]->IsShown("SelectedUI"));  // team 2's choice is still operator 0
    // Hovering only previews a name. Leaving the row brings back the stored choice, which is still
    // Ranger.
    rows[1]->OnOver();
    EXPECT_EQ(screen.Text("OperatorSelectorText"), "VIPER");
    rows[1]->OnExit();
    EXPECT_EQ(screen.Text("OperatorSelectorText"), "RANGER");

    rows[0]->SelectThis();
    // The stored number is the operator's position in AllPlayers, 1 for Ghost, not its row 0 in
    // team 2's list. Each team has its own key, so team 1's stays unwritten.
    EXPECT_EQ(PlayerPrefs::GetInt("kelt.operators" + std::string("Team2"), -1), 1);
    EXPECT_FALSE(PlayerPrefs::HasKey("kelt.operatorsTeam1"));
    EXPECT_EQ(screen.TeamsUI(1)->Text("OperatorNameText"), "GHOST");
    EXPECT_EQ(screen.TeamsUI(0)->Text("OperatorNameText"), "RANGER");
    EXPECT_EQ(qn_PlayerSelectorData::Instance().GetSelectedPlayerFromTeam(Team::Team2)->Name, "Ghost");

    screen.SetTeamFav(2);
    EXPECT_FALSE(screen.TeamsUI(1)->IsShown("FavButton"));
    EXPECT_TRUE(screen.TeamsUI(1)->IsShown("FavUI"));
    EXPECT_TRUE(screen.TeamsUI(0)->IsShown("FavButton"));
    // Team::All stands for the favourite team, so this follows the switch to team 2 and gives
    // Ghost.
    EXPECT_EQ(qn_PlayerSelectorData::Instance().GetSelectedPlayerFromTeam(Team::All)->Name, "Ghost");

    // A stored choice the asset no longer holds reads as the first operator.
    PlayerPrefs::SetInt("kelt.operatorsTeam1", 9);
    EXPECT_EQ(qn_PlayerSelectorData::Instance().GetTeamOperatorID(Team::Team1), 0);
    EXPECT_TRUE(d.log().ContainsSubstring("The stored operator 9 is not in the list"));
  });
}

TEST_F(OperatorsTest, CardsShowBarsAndLocksAndTheChosenCardFliesAlone) {
  qn_DataBase* db = nullptr;
  qn_PlayerSelector* selector = nullptr;
  d.Run([&] {
    db = &GameObject::Create("DataBase").AddComponent<qn_DataBase>();
    db->SetGuest();  // a guest's purchase list is empty
    selector = &GameObject::Create("Selector").AddComponent<qn_PlayerSelector>();
    selector->OpenSelection(Team::Team2);
  });
  sim.Step();
  d.Run([&] {
    auto cards = selector->Cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_TRUE(selector->IsShown("ContentUI"));
    EXPECT_EQ(cards[0]->Text("PlayerNameText"), "<b>NAME:</b> GHOST");
    // Each bar is a value divided by its maximum: 100 of 125 health fills 0.8, 4.5 of 5 speed
    // fills 0.9 and 3 of 5 regeneration fills 0.6.
    EXPECT_FLOAT_EQ(cards[0]->HealthText, 100.f / 125.f);  // the template's defaults
    EXPECT_FLOAT_EQ(cards[0]->SpeedText, 4.5f / 5.f);
    EXPECT_FLOAT_EQ(cards[0]->RegenerationText, 3.f / 5.f);
    EXPECT_FLOAT_EQ(cards[0]->NoiseText, 0.25f);
    EXPECT_FALSE(cards[0]->IsShown("LockedUI"));  // free
    EXPECT_TRUE(cards[1]->IsShown("LockedUI"));   // priced, not bought
    cards[1]->Select();                           // a locked card cannot be chosen
    EXPECT_FALSE(cards[1]->isFlying());

    // Bought (PlayerSkin, the operator's position): unlocked.
    db->LocalUser.ShopData.SetLine("2,2-");
    // Opening the selection again builds the cards with the new purchase, so the list has to be
    // fetched again before a card is used.
    selector->OpenSelection(Team::Team2);
    cards = selector->Cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_FALSE(cards[1]->IsShown("LockedUI"));
    cards[1]->Select();
    EXPECT_TRUE(cards[1]->isFlying());
    EXPECT_EQ(selector->Cards().size(), 1u);  // the others are gone: a second click has nothing to hit
    EXPECT_FALSE(selector->IsShown("ListLayout"));
  });
  // Long enough for the flight to end. Only then does the selector hold the operator, close its
  // content and drop the last card.
  sim.RunFor(2.2);
  d.Run([&] {
    EXPECT_TRUE(selector->IsSelected());
    ASSERT_TRUE(selector->Info);
    EXPECT_EQ(selector->Info->Name, "Viper");
    EXPECT_FALSE(selector->IsShown("ContentUI"));
    EXPECT_TRUE(selector->Cards().empty());
  });
}

}  // namespace

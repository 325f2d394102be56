// Screens that hang off the lobby in scenes of their own.
#include "lobby_fixture.h"

#include "progression/qn_ClassCustomize.h"

namespace kelt_lobby_test {
namespace {

// The classes button opens the class-customization scene, whose return
// brings the player back to a connected lobby.
TEST_F(LobbyTest, TheClassesButtonOpensClassCustomizationAndItsReturnComesBack) {
  Player p = Enter("Pat");
  p.Do([](qn_Lobby& l) { l.OpenClassCustomization(); });
  ASSERT_TRUE(RunUntil([&] { return p.scene() == "ClassCustomization"; }, 5));
  auto* classes = p.Get<ClassCustomization::qn_ClassCustomize>();
  ASSERT_NE(classes, nullptr);
  p.On([&] {
    classes->ReturnToScene();
    return 0;
  });
  EXPECT_TRUE(RunUntil([&] { return p.scene() == "MainMenu" && p.lobby() && p.client->inLobby(); }, 10));
  EXPECT_EQ(p.log().Count(LogLevel::Error), 0u);
}

}  // namespace
}  // namespace kelt_lobby_test

// Bans and support tickets between a staff device and players, against
// the real server.
#include <gtest/gtest.h>

#include "accounts/qn_BanManagerPro.h"
#include "accounts/qn_SupportTicketManager.h"
#include "accounts/qn_UserSupport.h"
#include "game_fixture.h"
#include "platform/web/web.h"

namespace kelt_test {
namespace {

using namespace Kelt;

// Plays staff and player devices against one shared account server, so what the staff device
// changes reaches a player only through that server. SetUp registers bob, carl and alice and
// leaves the staff device signed in and in the AdminPanel scene; the tests then add player devices
// of their own. Act runs a manager call on the staff device, pumps until no web request is pending
// there and returns the log line, so the checks after it see the server's answer. Search has to
// come before Ban, UnBan or ChangeStatus, which take no account name themselves.
class StaffTest : public GameAccountTest {
 protected:
  void SetUp() override {
    // The staff account is created directly in the service, while the players below sign up
    // through the login screen.
    ASSERT_TRUE(server.service().CreateStaff("boss", "staffpass").ok());
    OpenLogin(staff);
    // Account name and nick differ on purpose in each pair: a search for "bob" must show "Bobby"
    // in the panel.
    for (auto [name, nick] : {std::pair{"bob", "Bobby"}, {"carl", "Carly"}, {"alice", "Ali"}})
      ASSERT_EQ(SignUp(staff, name, nick, "pass1"), "Register success!");
    SignIn(staff, "boss", "staffpass");
    // A fatal failure here keeps the test body from running without a staff session.
    ASSERT_TRUE(LoginHud(staff)->IsShown("AdminPanelButon"));
    Open(staff, "AdminPanel");
  }

  // A staff action in the administration scene; the log line it leaves.
  std::string Act(const std::function<void(qn_BanManagerPro&)>& act) {
    staff.Run([&] { act(*FindObjectOfType<qn_BanManagerPro>(true)); });
    // An action refused on the device sends nothing, so the condition already holds and the log
    // line is read without waiting for an answer.
    Pump([&] { return WebRequest::PendingCount(staff) == 0; });
    return Find<qn_AdminHud>(staff)->Text("LogText");
  }
  std::string Search(const std::string& name) {
    return Act([&](qn_BanManagerPro& m) {
      m.SearchInput = name;
      m.Search();
    });
  }

  // Initialised after the base class and before SetUp, which already signs in on it.
  Device& staff = AddGame("staff");
};

TEST_F(StaffTest, BansStopPlayersAtStartAndWhileSignedInAndUnbansClearThem) {
  Device& bob = AddGame("bob");
  // Set before the sign-in so that several checks fall within the RunFor(5) below; a count of one
  // there shows the message does not repeat.
  Settings(bob).CheckBanEach = 1;
  OpenLogin(bob);
  SignIn(bob, "bob", "pass1");
  ASSERT_TRUE(Db(bob)->isLogged());

  EXPECT_EQ(Search("bob"), "information obtained.");
  qn_AdminHud* admin = Find<qn_AdminHud>(staff);
  EXPECT_EQ(admin->Text("UserNameText"), "<b>Name:</b> Bobby");
  EXPECT_EQ(admin->Text("StatusText"), "<b>Status:</b> NormalUser");
  // The number in a button's name is the status it sets: 0 is the account's present status and
  // cannot be picked again, 3 is the ban that ChangeStatus(3) applies further down.
  EXPECT_FALSE(admin->IsInteractable("StatusButton0"));
  EXPECT_TRUE(admin->IsInteractable("StatusButton3"));
  // ReasonText has not been filled in yet, so the ban is refused, and the same account can still
  // be banned by the next call.
  EXPECT_EQ(Act([](qn_BanManagerPro& m) { m.Ban(); }), "Write an reason to ban this user.");
  EXPECT_EQ(Act([](qn_BanManagerPro& m) {
              m.ReasonText = "cheating";
              m.Ban();
            }),
            "User banned.");
  EXPECT_TRUE(admin->IsShown("BanUI2"));
  EXPECT_FALSE(admin->IsShown("BanUI0"));

  // The signed-in player's periodic check finds it: signed out, back to the
  // sign-in scene, once.
  RunFor(5);
  EXPECT_EQ(bob.log().CountOf("You're banned"), 1u);
  EXPECT_FALSE(Db(bob)->isLogged());
  EXPECT_EQ(bob.scenes().activeScene().name(), "Login");

  // A new start from that address is blocked by the ban list.
  Device& other = AddGame("other");
  // Nobody signs in on this device: opening the login scene is enough to show the ban, and guest
  // play is closed too.
  OpenLogin(other);
  EXPECT_TRUE(LoginHud(other)->IsShown("BannedUI"));
  EXPECT_EQ(LoginHud(other)->Text("BannedText"),
            "You has been permanently <b>banned</b> from the game due cheating by boss_staff.");
  EXPECT_FALSE(LoginHud(other)->IsInteractable("GuestButton"));

  EXPECT_EQ(Search("bob"), "information obtained.");
  EXPECT_FALSE(admin->IsShown("StatusButton0"));  // a banned account shows only the unban control
  // Bob's list entry must be gone before carl's device starts, or the ban on the shared address
  // would show BannedUI there as well.
  EXPECT_EQ(Act([](qn_BanManagerPro& m) { m.UnBan(); }), "User UnBanned.");

  // A ban through the status alone has no list entry: the start lets the
  // client in, the sign-in stops the account.
  EXPECT_EQ(Search("carl"), "information obtained.");
  Act([](qn_BanManagerPro& m) { m.ChangeStatus(3); });
  EXPECT_EQ(admin->Text("StatusText"), "<b>Status:</b> Banned");
  Device& carl = AddGame("carl");
  OpenLogin(carl);
  EXPECT_FALSE(LoginHud(carl)->IsShown("BannedUI"));
  EXPECT_TRUE(LoginHud(carl)->IsInteractable("GuestButton"));
  // This sign-in is meant to be stopped, so the form is submitted directly and RunFor(3) gives the
  // server's answer time to arrive.
  carl.Run([&] {
    auto* form = FindObjectOfType<qn_SignIn>(true);
    form->SetCredentials("carl", "pass1");
    form->DoSignIn();
  });
  RunFor(3);
  EXPECT_TRUE(LoginHud(carl)->IsShown("BannedUI"));
  carl.Run([&] { EXPECT_TRUE(qn_PortaPro::Instance()->isRequesting); });  // the screen takes nothing more

  EXPECT_EQ(Search("carl"), "information obtained.");
  EXPECT_EQ(Act([](qn_BanManagerPro& m) { m.UnBan(); }), "User UnBanned.");
  // The blocked device still counts as requesting, so the sign-in after the unban needs a fresh
  // one.
  Device& again = AddGame("again");
  OpenLogin(again);
  SignIn(again, "carl", "pass1");
  EXPECT_EQ(LoginHud(again)->panel(), 3);
  EXPECT_FALSE(LoginHud(again)->IsShown("BannedUI"));
}

TEST_F(StaffTest, StaffToolsNeedAStaffSession) {
  Device& alice = AddGame("alice");
  OpenLogin(alice);
  SignIn(alice, "alice", "pass1");
  EXPECT_FALSE(LoginHud(alice)->IsShown("AdminPanelButon"));
  // Opens the scene although its button is hidden, so the refusal has to come from the manager
  // itself.
  Open(alice, "AdminPanel");
  alice.Run([&] {
    auto* m = FindObjectOfType<qn_BanManagerPro>(true);
    m->SearchInput = "bob";
    m->Search();
  });
  // Read without pumping first: zero pending requests means the search was refused before anything
  // was sent.
  EXPECT_EQ(WebRequest::PendingCount(alice), 0u);
  EXPECT_EQ(Find<qn_AdminHud>(alice)->Text("LogText"), "Staff tools need a staff account.");
}

TEST_F(StaffTest, TicketIsSubmittedAnsweredAndClosed) {
  Device& alice = AddGame("alice");
  OpenLogin(alice);
  qn_SupportHud* hud = Find<qn_SupportHud>(alice);
  EXPECT_TRUE(hud->IsShown("LoginBlock"));
  SignIn(alice, "alice", "pass1");
  EXPECT_FALSE(hud->IsShown("LoginBlock"));
  EXPECT_FALSE(hud->IsShown("ReplyWindow"));  // no open ticket

  auto* support = Find<qn_UserSupport>(alice);
  struct Case { const char* title; const char* message; bool usable; };
  // Each refused case misses one limit by a single character: a title of 2 where 3 passes, and a
  // message of 13 where 14 passes.
  const Case cases[] = {{"ab", "fourteen chars", false}, {"abc", "thirteen char", false}, {"abc", "fourteen chars", true}};
  for (const auto& c : cases) {
    alice.Run([&] {
      support->TitleInput = c.title;
      support->ContentInput = c.message;
      support->CheckTexts();
    });
    EXPECT_EQ(hud->IsInteractable("SummitButton"), c.usable) << c.title << "/" << c.message;
  }
  alice.Run([&] {
    support->TitleInput = "Lost coins";
    support->ContentInput = "My coins vanished after a match.";
    support->Send();
  });
  Pump([&] { return !support->sending; });
  EXPECT_EQ(LogText(alice), "Summited!");
  EXPECT_EQ(hud->Text("ReplyText"), "AWAITING FOR REPLY...");
  EXPECT_FALSE(hud->IsInteractable("CloseButton"));

  // The staff list, loaded twice, shows the ticket twice; the answer takes
  // the row away once the server confirms it.
  for (int i = 0; i < 2; ++i) {
    // Loading adds rows without clearing the earlier ones, so one ticket gives two rows after two
    // loads.
    staff.Run([&] { FindObjectOfType<qn_SupportTicketManager>(true)->LoadTickets(); });
    Pump([&] { return WebRequest::PendingCount(staff) == 0; });
  }
  auto* manager = Find<qn_SupportTicketManager>(staff);
  ASSERT_EQ(manager->Rows().size(), 2u);
  staff.Run([&] {
    // Reply takes no ticket, so a row is selected first; the answer is typed after that, once the
    // placeholder has been checked.
    manager->Rows()[0]->Select();
    EXPECT_EQ(manager->ReplyInput, "Reply...");
    EXPECT_EQ(Find<qn_AdminHud>(staff)->Text("NameText"), "Ali");
    manager->ReplyInput = "Refunded.";
    manager->Reply();
  });
  Pump([&] { return WebRequest::PendingCount(staff) == 0; });
  // The row goes shortly after the answer arrives. Only the selected one is removed, which leaves
  // 2 - 1 = 1.
  RunFor(0.1);
  EXPECT_EQ(manager->Rows().size(), 1u);

  Device& later = AddGame("later");
  OpenLogin(later);
  SignIn(later, "alice", "pass1");
  // Signing in also fetches the player's ticket, so the reply can be checked only when that
  // request is done.
  Pump([&] { return WebRequest::PendingCount(later) == 0; });
  qn_SupportHud* laterHud = Find<qn_SupportHud>(later);
  EXPECT_EQ(laterHud->Text("ReplyText"), "Refunded.");
  EXPECT_TRUE(laterHud->IsInteractable("CloseButton"));
  later.Run([&] { FindObjectOfType<qn_UserSupport>(true)->CloseTicket(); });
  Pump([&] { return WebRequest::PendingCount(later) == 0; });
  EXPECT_EQ(LogText(later), "Close ticket!");
  EXPECT_FALSE(laterHud->IsShown("ReplyWindow"));
}

}  // namespace
}  // namespace kelt_test

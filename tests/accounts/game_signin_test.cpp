// The sign-in scene against the real server: registration, sign-in, saves,
// the remembered sign-in, resets and password changes.
#include <gtest/gtest.h>

#include "accounts/PortaReply.h"
#include "accounts/PortaRequests.h"
#include "accounts/qn_ChangePassword.h"
#include "accounts/qn_ResetPassword.h"
#include "game_fixture.h"
#include "match/match_seams.h"
#include "platform/engine/prefs.h"
#include "platform/web/web.h"

namespace kelt_test {
namespace {

using namespace Kelt;

// Follows one account from registration through a match's saves to a sign-in on a second device,
// where the totals can only have come from the server.
TEST_F(GameAccountTest, RegisteredPlayerSavesProgressAndSeesItAtTheNextSignIn) {
  Device& a = AddGame("a");
  OpenLogin(a);
  EXPECT_TRUE(LoginHud(a)->IsInteractable("GuestButton"));  // the ban list is empty
  EXPECT_EQ(SignUp(a, "alice", "Ali", "pass1"), "Register success!");
  EXPECT_EQ(LoginHud(a)->panel(), 4);
  // User names are compared without regard to case, so "ALICE" collides with "alice" although the
  // nick differs.
  EXPECT_EQ(SignUp(a, "ALICE", "Other", "pass1"), "User with this name already exist");

  SignIn(a, "alice", "pass1");
  EXPECT_EQ(LoginHud(a)->panel(), 3);
  EXPECT_EQ(LoginHud(a)->Text("LoginSuccessText"), "Welcome <b>Ali</b>");
  EXPECT_EQ(LoginHud(a)->Text("CoinsText"), "1000");
  qn_DataBase* db = Db(a);
  ASSERT_TRUE(db && db->isLogged() && !db->isGuest());
  // A sign-in with a typed password keeps that password for the session; one restored from a token
  // leaves this empty.
  EXPECT_EQ(db->CacheAccessToken(), "pass1");

  int updates = 0;
  a.Run([&] {
    // Counts the update events, which are compared with the number of accepted saves once the
    // queue is empty.
    qn_DataBase::OnUpdateData().Add(this, [&](const LoginUserInfo&) { ++updates; });
    IMatchAccount* account = MatchAccount::SignedIn();
    ASSERT_EQ(account, db);
    // The match flow's saves: two statistics saves close together both reach
    // the server; two coin earnings and a debit add up from confirmed totals.
    account->SaveStatistics(4500, 12, 3);
    account->SaveStatistics(500, 1, 1);
    account->AddCoins(40);
    account->AddCoins(2);
    // Coins are spent through the shop: a lower total is refused.
    EXPECT_TRUE(db->SubtractCoins(30));
    account->SavePlayTime(600);
    // Nothing has been confirmed yet: the calls above only queue work, and the replies come in
    // while Pump steps.
    EXPECT_TRUE(account->hasPendingSaves());
  });
  ASSERT_TRUE(Pump([&] { return !db->hasPendingSaves() && WebRequest::PendingCount(a) == 0; }));
  EXPECT_EQ(db->TasksRunning, 0);
  // 1000 + 40 + 2 = 1042. The debit of 30 was accepted for sending but refused by the server, so
  // it must not show here.
  EXPECT_EQ(db->LocalUser.Coins, 1042);
  EXPECT_TRUE(a.log().Contains("denied: coins out of bounds"));
  EXPECT_EQ(db->LocalUser.PlayTime, 600);
  // Five saves are accepted: two of statistics, two of coins and one of play time.
  EXPECT_GE(updates, 5);
  EXPECT_TRUE(a.log().Contains("Save Time: 600 Total Play Time: 00h:10m"));
  EXPECT_TRUE(a.log().Contains("Player coins store successfully!"));

  // A fresh device without a prefs file holds nothing of the first one's state. The statistics
  // arrive as sums: 4500 + 500 score, 12 + 1 kills and 3 + 1 deaths.
  Device& b = AddGame("b");
  OpenLogin(b);
  SignIn(b, "alice", "pass1");
  const LoginUserInfo& u = Db(b)->LocalUser;
  EXPECT_EQ(u.Score, 5000);
  EXPECT_EQ(u.Kills, 13);
  EXPECT_EQ(u.Deaths, 4);
  EXPECT_EQ(u.Coins, 1042);
  EXPECT_EQ(u.PlayTime, 600);
  EXPECT_EQ(LoginHud(b)->Text("PlayTimeStatic"), "00h:10m");
}

// Play time reaches the account by two routes, the match's own figure and the recorded span. The
// span must send only what the match has not already saved, or the same seconds would count twice.
TEST_F(GameAccountTest, PlayTimeSpanNeverResendsWhatTheMatchSaved) {
  Device& a = AddGame("a");
  OpenLogin(a);
  SignUp(a, "alice", "Ali", "pass1");
  SignIn(a, "alice", "pass1");
  qn_DataBase* db = Db(a);
  a.Run([&] { db->RecordTime(); });
  // The extra half second keeps the span clear of the 100 s boundary, so it counts as 100 whole
  // seconds.
  RunFor(100.5);
  a.Run([&] {
    db->SavePlayTime(60);   // what the match flow measured
    db->StopAndSaveTime();  // the rest of the span only
    db->StopAndSaveTime();  // nothing new
  });
  ASSERT_TRUE(Pump([&] { return !db->hasPendingSaves(); }));
  // 60 from the match plus the remaining 40 of the span; the second stop adds nothing.
  EXPECT_EQ(db->LocalUser.PlayTime, 100);
  // Both lines end in 01m, because totals of 60 s and 100 s each hold one full minute.
  EXPECT_EQ(a.log().CountOf("Save Time: 60 Total Play Time: 00h:01m") +
                a.log().CountOf("Save Time: 40 Total Play Time: 00h:01m"),
            2u);
}

TEST_F(GameAccountTest, GuestSavesNothing) {
  Device& a = AddGame("a");
  OpenLogin(a);
  bool called = false;
  a.Run([&] {
    qn_PortaPro::Instance()->PlayAsGuest();
    qn_DataBase* db = qn_DataBase::Instance();
    EXPECT_TRUE(db->isGuest());
    // The match flow gets no account at all for a guest, so it has nothing to save to.
    EXPECT_EQ(MatchAccount::SignedIn(), nullptr);
    db->SaveData(100, 1, 1);
    db->SaveNewCoins(10);
    EXPECT_FALSE(db->SubtractCoins(1));
    db->RecordTime();
    db->StopAndSaveTime();
    db->SavePlayTime(30);
    // The callback has to run even though nothing is sent, so that a caller waiting for it can go
    // on.
    db->SaveValue("meta", "{}", [&] { called = true; });
    EXPECT_FALSE(db->hasPendingSaves());
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(WebRequest::PendingCount(a), 0u);
}

// Two devices sharing one prefs file stand for two runs of the game. The second must sign in
// without a password, using a stored token that works for a single sign-in.
TEST_F(GameAccountTest, RememberedSignInRestoresWithATokenNeverThePassword) {
  TempDir dir;
  const std::string prefs = dir.File("prefs.db");
  std::string stored;
  {
    Device& a = AddGame("a", prefs);
    // Set before the sign-in, so the search for the token below also covers what this setting adds
    // to the log.
    Settings(a).FullLogs = true;
    OpenLogin(a);
    SignUp(a, "alice", "Ali", "secretpass");
    SignIn(a, "alice", "secretpass", /*remember=*/true);
    a.Run([&] { stored = qn_PortaProDataBase::Instance()->RememberCredentials(); });
    // The stored form is the user name, a colon and the token; "alice:" is 6 characters, so
    // substr(6) yields the token alone.
    ASSERT_EQ(stored.rfind("alice:", 0), 0u) << stored;
    EXPECT_EQ(stored.find("secretpass"), std::string::npos);
    for (const auto& e : a.log().entries()) EXPECT_EQ(e.message.find(stored.substr(6)), std::string::npos) << e.message;
    // Ends the first run before another device opens the same prefs file.
    sim.RemoveDevice(a);
  }
  // The next start signs in by itself, and the token is spent and replaced.
  Device& b = AddGame("b", prefs);
  OpenLogin(b);
  Pump([&] { return !Busy(b); });
  ASSERT_TRUE(Db(b)->isLogged());
  EXPECT_EQ(Db(b)->LocalUser.NickName, "Ali");
  EXPECT_EQ(Db(b)->CacheAccessToken(), "");
  std::string next;
  b.Run([&] { next = qn_PortaProDataBase::Instance()->RememberCredentials(); });
  EXPECT_NE(next, stored);
  EXPECT_EQ(next.rfind("alice:", 0), 0u);
  // Replays the spent token directly to the server, past the sign-in component, so the device's
  // own session and its new token stay untouched.
  Porta::LoginRequest reuse;
  reuse.name = "alice";
  reuse.rememberToken = stored.substr(6);
  auto req = WebRequest::Post(Settings(b).GetUrl(qn_PortaProDataBase::URLType::Login), reuse.ToForm(kSecret));
  b.Run([&] { req->Send(); });
  ASSERT_TRUE(req->WaitForTransport(10));
  sim.Step();
  // The same reply a wrong password gets: a spent token is not told apart from bad credentials.
  EXPECT_EQ(req->text(), "2");

  // Turning the toggle off forgets it.
  b.Run([&] { FindObjectOfType<qn_SignIn>(true)->SetRemember(false); });
  b.Run([&] { EXPECT_EQ(qn_PortaProDataBase::Instance()->RememberCredentials(), ""); });
}

TEST_F(GameAccountTest, ResetThroughTheMailedKeyWorksOnce) {
  Device& a = AddGame("a");
  OpenLogin(a);
  SignUp(a, "alice", "Ali", "pass1");
  // Fills in the reset form, submits it and returns the message on screen, which is how the checks
  // below tell the outcomes apart.
  auto reset = [&](const std::string& key, const std::string& pass) {
    a.Run([&] {
      auto* form = FindObjectOfType<qn_ResetPassword>(true);
      form->KeyInput = key;
      form->NewPassInput = pass;
      form->ReNewPassInput = pass;
      form->ChangePassword();
    });
    Pump([&] { return !Busy(a); });
    return LogText(a);
  };
  a.Run([&] {
    auto* form = FindObjectOfType<qn_ResetPassword>(true);
    form->UsernameInput = "alice";
    form->EmailInput = "alice@x.org";
    form->SendEmail();
  });
  Pump([&] { return !Busy(a); });
  // Registered without an e-mail: the server knows no address to mail.
  EXPECT_EQ(LogText(a), "User or email is not found, or they are not of the same account.");

  // The shipped settings register without e-mail; bob gives one.
  Porta::RegisterRequest bob;
  bob.name = "bob";
  bob.nick = "Bobby";
  bob.password = "pass2";
  bob.email = "bob@x.org";
  // Posted straight to the server because the form would not send the e-mail. The step after the
  // transport wait comes before the reply is read, as in the fixture's Post.
  auto reg = WebRequest::Post(Settings(a).GetUrl(qn_PortaProDataBase::URLType::Register), bob.ToForm(kSecret));
  a.Run([&] { reg->Send(); });
  ASSERT_TRUE(reg->WaitForTransport(10));
  sim.Step();
  ASSERT_EQ(reg->text(), "success");
  a.Run([&] {
    auto* form = FindObjectOfType<qn_ResetPassword>(true);
    form->UsernameInput = "bob";
    form->EmailInput = "bob@x.org";
    form->SendEmail();
  });
  Pump([&] { return !Busy(a); });
  EXPECT_EQ(LogText(a), "An email with your reset key has ben send to your email-address");
  EXPECT_EQ(LoginHud(a)->panel(), 7);
  std::string key;
  // Goes through the whole outbox and keeps the last match, so the newest key would win if several
  // had been mailed. A key is "LS-" plus 8 characters, 11 in all.
  for (const auto& m : server.store().Outbox())
    if (auto p = m.body.find("LS-"); p != std::string::npos) key = m.body.substr(p, 11);
  ASSERT_EQ(key.size(), 11u);

  // The made-up key has the same 11 characters and prefix as a real one, so it is refused for its
  // content, not its shape.
  EXPECT_EQ(reset("LS-wrongkey", "newpass"), "Wrong Reset Key.");
  std::string lower = key;
  // std::tolower is undefined for negative values, hence the cast to unsigned char first.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != key) {
    // Keys are case-sensitive, unlike user names.
    EXPECT_EQ(reset(lower, "newpass"), "Wrong Reset Key.");
  }
  // Still works after the failed tries, so a wrong key does not use up the right one. The repeat
  // below fails because success does.
  EXPECT_EQ(reset(key, "newpass"), "your password has been reset successfully,you can sign in now.");
  EXPECT_EQ(reset(key, "otherpass"), "Wrong Reset Key.");
  SignIn(a, "bob", "pass2");
  EXPECT_EQ(LogText(a), "Password is incorrect!");
  SignIn(a, "bob", "newpass");
  EXPECT_TRUE(Db(a)->isLogged());
}

// Signs the account in on two devices so that each holds its own remembered token, then changes
// the password on the first. Both old tokens and the old password must stop working, while the
// first device receives a replacement token.
TEST_F(GameAccountTest, PasswordChangeEndsTheOldPasswordAndTokensAndKeepsThisDeviceRemembered) {
  Device& a = AddGame("a");
  OpenLogin(a);
  SignUp(a, "alice", "Ali", "pass1");
  SignIn(a, "alice", "pass1", /*remember=*/true);
  std::string before;
  a.Run([&] { before = qn_PortaProDataBase::Instance()->RememberCredentials(); });

  Device& b = AddGame("b");
  OpenLogin(b);
  SignIn(b, "alice", "pass1", /*remember=*/true);
  std::string other;
  b.Run([&] { other = qn_PortaProDataBase::Instance()->RememberCredentials(); });

  a.Run([&] {
    auto* form = FindObjectOfType<qn_ChangePassword>(true);
    form->CurrentPassInput = "pass1";
    form->NewPassInput = "pass2";
    form->ReNewPassInput = "pass2";
    form->ResetPassword();
  });
  Pump([&] { return !Busy(a); });
  EXPECT_EQ(LogText(a), "your password has been changed successfully.");
  // The cached password has to follow the change, or this session would go on holding one the
  // server no longer accepts.
  EXPECT_EQ(Db(a)->CacheAccessToken(), "pass2");
  std::string after;
  a.Run([&] { after = qn_PortaProDataBase::Instance()->RememberCredentials(); });
  EXPECT_NE(after, before);

  // Posts a sign-in outside the components, so trying old credentials does not disturb the state
  // of the device. Only the first field is returned: a success reply carries account data after
  // it, a refusal is the bare code.
  auto login = [&](Porta::LoginRequest r) {
    auto req = WebRequest::Post(Settings(a).GetUrl(qn_PortaProDataBase::URLType::Login), r.ToForm(kSecret));
    a.Run([&] { req->Send(); });
    EXPECT_TRUE(req->WaitForTransport(10));
    sim.Step();
    return Porta::SplitFields(req->text())[0];
  };
  auto byToken = [](const std::string& remembered) {
    Porta::LoginRequest r;
    r.name = "alice";
    // Takes what follows the first colon, the token part of the remembered "name:token" text.
    r.rememberToken = remembered.substr(remembered.find(':') + 1);
    return r;
  };
  EXPECT_EQ(login(Porta::LoginRequest("alice", "pass1")), "2");
  EXPECT_EQ(login(byToken(before)), "2");
  EXPECT_EQ(login(byToken(other)), "2");
  // Tried last, because a successful sign-in spends the token.
  EXPECT_EQ(login(byToken(after)), "success");
}

}  // namespace
}  // namespace kelt_test

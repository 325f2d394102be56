// The lobby's profile and ranking against the real server, and what a
// stalled server does to a save and a sign-in.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "accounts/qn_RankingPro.h"
#include "accounts/qn_UserProfile.h"
#include "game_fixture.h"
#include "platform/web/web.h"
#include "progression/qn_LevelManager.h"

namespace kelt_test {
namespace {

using namespace Kelt;

// The lobby's account pieces, on the current scene of `d`.
void AddLobbyPieces(Device& d) {
  d.Run([&] {
    GameObject& go = GameObject::Create("Profile");
    go.AddComponent<qn_ProfileHud>();
    go.AddComponent<qn_UserProfile>();
    auto& ranking = go.AddComponent<qn_RankingPro>();
    // With the fetch at start off, the ranking is requested only by an explicit Refresh, so a test
    // decides which store contents each fetch sees.
    ranking.FetchOnStart = false;
  });
}

// Each refused change must leave the signed-in nick as it was and show its own reason; only the
// last attempt, with the right password and an accepted nick, alters the account and the name on
// screen.
TEST_F(GameAccountTest, ProfileChangesTheNickOnlyWithThePasswordAndAcceptedCharacters) {
  Device& a = AddGame("a");
  OpenLogin(a);
  SignUp(a, "alice", "Ali", "pass1");
  SignIn(a, "alice", "pass1");
  AddLobbyPieces(a);
  // Six steps let the new components start and fill the texts that are read next.
  RunFor(0.1);
  qn_ProfileHud* hud = Find<qn_ProfileHud>(a);
  EXPECT_EQ(hud->Text("NameText"), "Ali");
  EXPECT_EQ(hud->Text("CoinsText"), "1000");
  // Submits one change, waits for any request it caused, and returns the nick the client now
  // holds. A refused attempt therefore returns the old nick, whether the refusal came from the
  // client or the server.
  auto change = [&](const std::string& pass, const std::string& nick) {
    a.Run([&] {
      auto* p = FindObjectOfType<qn_UserProfile>(true);
      p->CurrentPassNick = pass;
      p->NewNickInput = nick;
      p->ChangeName();
    });
    Pump([&] { return WebRequest::PendingCount(a) == 0; });
    return Db(a)->LocalUser.NickName;
  };
  EXPECT_EQ(change("wrong", "NewAli"), "Ali");
  EXPECT_EQ(hud->Text("LogText"), "Password doesn't match!");
  // The account server's replies separate their fields with '|', so a nick holding one would shift
  // the fields after it.
  EXPECT_EQ(change("pass1", "Ni|ck"), "Ali");
  EXPECT_EQ(hud->Text("LogText"), "Nick Name contain not allowed characters.");
  EXPECT_EQ(change("pass1", "ab"), "Ali");
  EXPECT_EQ(hud->Text("LogText"), "Nick name should have 3 or more characters");
  EXPECT_EQ(change("pass1", "Nazi99"), "Ali");  // the server's word filter
  EXPECT_TRUE(a.log().Contains("nick not allowed"));
  EXPECT_EQ(change("pass1", "NewAli"), "NewAli");
  EXPECT_EQ(hud->Text("NameText"), "NewAli");
  EXPECT_TRUE(hud->IsShown("SuccessWindow"));
  // The log line clears 5 s after it was shown.
  RunFor(5.5);
  EXPECT_EQ(hud->Text("LogText"), "");

  // Sign-out from the lobby: the account, the remembered sign-in and the
  // ban check go, and the sign-in scene loads.
  bool lobbyLeft = false;
  a.Run([&] {
    qn_UserProfile::OnSignOut().Add(this, [&] { lobbyLeft = true; });
    FindObjectOfType<qn_UserProfile>(true)->SignOut();
  });
  RunFor(0.1);
  EXPECT_TRUE(lobbyLeft);
  EXPECT_FALSE(Db(a)->isLogged());
  a.Run([&] { EXPECT_FALSE(Db(a)->IsInvoking(qn_DataBase::kBanCheck)); });
  EXPECT_EQ(a.scenes().activeScene().name(), "Login");
}

// A reply of exactly "009" stands for an empty ranking. The test covers that case first, then a
// filled ranking whose text merely contains those digits.
TEST_F(GameAccountTest, RankingIsBestFirstAndEmptyOnlyForExactly009) {
  Device& a = AddGame("a");
  OpenLogin(a);
  AddLobbyPieces(a);
  auto fetch = [&] {
    a.Run([&] { FindObjectOfType<qn_RankingPro>(true)->Refresh(); });
    Pump([&] { return WebRequest::PendingCount(a) == 0; });
    return Find<qn_RankingPro>(a)->Rows();
  };
  EXPECT_TRUE(fetch().empty());
  EXPECT_TRUE(a.log().Contains("Any user register yet."));

  // The staff account never saves a score, so it is expected in third place, below 10095 and 500,
  // with its role added to the name.
  ASSERT_TRUE(server.service().CreateStaff("boss", "staffpass").ok());
  for (auto [name, nick] : {std::pair{"alice", "Ali"}, {"bob", "Bobby"}}) SignUp(a, name, nick, "pass1");
  SignIn(a, "alice", "pass1");
  a.Run([&] { Db(a)->SaveData(10095, 3, 1); });  // a score holding "009"
  // The same device signs in as bob next, so alice's save has to be confirmed before the local
  // user changes.
  Pump([&] { return !Db(a)->hasPendingSaves(); });
  SignIn(a, "bob", "pass1");
  a.Run([&] { Db(a)->SaveData(500, 1, 0); });
  Pump([&] { return !Db(a)->hasPendingSaves(); });

  auto rows = fetch();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->RankText, "1");
  EXPECT_EQ(rows[0]->PlayerNameText, "Ali");
  EXPECT_EQ(rows[0]->ScoreText, "10095");
  EXPECT_EQ(rows[1]->PlayerNameText, "Bobby");
  EXPECT_EQ(rows[2]->PlayerNameText, "boss_staff [Admin]");
  EXPECT_EQ(rows[2]->RankText, "3");
  EXPECT_EQ(fetch().size(), 3u);  // a refresh replaces the rows
}

// The new level must follow the server's confirmation, not the local call. The level thresholds
// are 0 and 100, and a new account starts at score 0, so saving 150 crosses exactly one of them.
TEST_F(GameAccountTest, OnlyAConfirmedSaveMarksANewLevel) {
  Device& a = AddGame("a");
  OpenLogin(a);
  SignUp(a, "alice", "Ali", "pass1");
  SignIn(a, "alice", "pass1");
  a.Run([&] {
    qn_LevelManager& levels = qn_LevelManager::Instance();
    levels.Levels = {{"One", 0, "", 1}, {"Two", 100, "", 2}};
    // Called while the score is still 0, before the save is queued, so the later level is compared
    // with the first one.
    levels.GetInfo();
    Db(a)->SaveData(150, 1, 0);
    EXPECT_FALSE(levels.isNewLevel());  // not before the server took it
  });
  Pump([&] { return !Db(a)->hasPendingSaves(); });
  a.Run([&] { EXPECT_TRUE(qn_LevelManager::Instance().isNewLevel()); });
}

// Accepts connections into its backlog and never answers.
class StalledServer {
 public:
  // Nothing calls accept, yet the kernel completes connections waiting in the backlog. A client
  // can therefore connect and send its request, and then runs into its own timeout instead of a
  // refused connection.
  StalledServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and bind picks a free one; getsockname reads the chosen
    // port back for HostPath.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~StalledServer() { ::close(fd_); }
  std::string HostPath() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Saves and a sign-in sent to a server that never answers must all end as errors, leave no task
// running and change no confirmed value.
TEST_F(GameAccountTest, StalledServerGivesATransportErrorInTime) {
  Device& a = AddGame("a");
  OpenLogin(a);
  SignUp(a, "alice", "Ali", "pass1");
  SignIn(a, "alice", "pass1");
  // Created after the sign-in, which still needs the real server; only the requests below go to
  // the stalled one.
  StalledServer stalled;
  qn_PortaProDataBase& settings = Settings(a);
  settings.PhpHostPath = stalled.HostPath();
  settings.RequestTimeout = 0.5f;
  qn_DataBase* db = Db(a);
  const auto start = std::chrono::steady_clock::now();
  a.Run([&] {
    db->SaveData(10, 1, 0);
    db->SavePlayTime(30);
    db->SaveNewCoins(5);
    FindObjectOfType<qn_SignIn>(true)->SetCredentials("alice", "pass1");
    qn_PortaPro::Instance()->Login("alice", "pass1");
  });
  // The limit of 1.0 is virtual time, 60 steps, while Pump may wait much longer in real time for
  // transfers. The steady clock above measures that real wait: four timeouts of 0.5 s, even one
  // after another, take 2 s and stay under the limit of 5.
  ASSERT_TRUE(Pump([&] { return !db->hasPendingSaves() && !Busy(a); }, 1.0));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(db->TasksRunning, 0);
  // The 5 coins were never confirmed, so the total stays at the 1000 of a new account.
  EXPECT_EQ(db->LocalUser.Coins, 1000);
  // At least one error for each of the four operations: three saves and the sign-in.
  EXPECT_GE(a.log().Count(LogLevel::Error), 4u);
  a.Run([&] { EXPECT_FALSE(qn_PortaPro::Instance()->isRequesting); });
}

}  // namespace
}  // namespace kelt_test

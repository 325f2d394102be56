// The room and chat services learn who a client is from the account server:
// the session of a sign-in becomes the account's nick as the user id.
#include <gtest/gtest.h>

#include "accounts/qn_SessionAuthenticator.h"
#include "game_fixture.h"
#include "platform/net/chat.h"
#include "platform/net/network_cloud.h"

namespace kelt_test {
namespace {

using namespace Kelt;

TEST_F(GameAccountTest, ServicesTakeTheUserIdFromTheAccountSession) {
  Device& a = AddGame("a");
  OpenLogin(a);
  SignUp(a, "alice", "Ali", "pass1");
  SignIn(a, "alice", "pass1");
  ASSERT_TRUE(Db(a) && Db(a)->isLogged());
  const std::string session = Db(a)->session();
  ASSERT_FALSE(session.empty());

  Device& services = AddGame("services");
  qn_SessionAuthenticator& auth = qn_SessionAuthenticator::Attach(services);
  NetworkCloud cloud(sim);
  cloud.SetAuthenticator(&auth);
  ChatService chat;
  chat.SetAuthenticator(&auth);

  NetworkClient& c = cloud.Attach(a);
  a.Run([&] {
    c.SetNickName("Someone Else");  // a display name only
    c.settings().authToken = session;
    c.ConnectUsingSettings();
  });
  ASSERT_TRUE(Pump([&] { return c.state() == ClientState::ConnectedToMaster; }, 10));
  EXPECT_EQ(c.userId(), "Ali");

  struct Quiet : ChatListener {} listener;
  ChatClient talker(chat, listener);
  talker.Connect("kelt-chat", "1.0", session, "Someone Else");
  ASSERT_TRUE(Pump([&] {
    talker.Service();
    return talker.CanChat();
  }, 10));
  EXPECT_EQ(talker.userId(), "Ali");

  // A session the server does not know never connects.
  Device& b = AddGame("b");
  NetworkClient& forged = cloud.Attach(b);
  b.Run([&] {
    forged.settings().authToken = "not-a-session";
    forged.ConnectUsingSettings();
  });
  RunFor(3);
  EXPECT_EQ(forged.state(), ClientState::Disconnected);
  EXPECT_TRUE(cloud.log().ContainsSubstring("refused at connect"));
  EXPECT_FALSE(qn_SessionAuthenticator::ReadReply(false, "success|1|alice||0").accepted);
  EXPECT_FALSE(qn_SessionAuthenticator::ReadReply(true, "").accepted);
  // The account's number comes along, so a room server can credit its results.
  EXPECT_EQ(qn_SessionAuthenticator::ReadReply(false, "success|12|alice|Ali|0").accountId, "12");
  EXPECT_FALSE(qn_SessionAuthenticator::ReadReply(false, "success|x12|alice|Ali|0").accepted);
}

}  // namespace
}  // namespace kelt_test

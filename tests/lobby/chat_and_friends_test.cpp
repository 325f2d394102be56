// The lobby chat's command line and messages between devices, and the
// friend list: statuses, rooms, saving and loading.
#include "lobby_fixture.h"

#include "platform/engine/prefs.h"

namespace kelt_lobby_test {
namespace {

std::string View(Player& p) { return p.Get<qn_LobbyChatHud>()->Text("CurrentChannelText"); }
void Say(Player& p, const std::string& line) {
  p.On([&] {
    qn_LobbyChat::Instance()->SendChatMessage(line);
    return 0;
  });
}

TEST_F(LobbyTest, ChatCommandsChannelsAndPrivateMessagesBetweenDevices) {
  Player a = Enter("Ann");
  Player b = Enter("Bob");
  ASSERT_TRUE(a.chat()->isConnected() && b.chat()->isConnected());
  const std::string ann = a.chat()->chatClient()->userId(), bob = b.chat()->chatClient()->userId();
  EXPECT_EQ(a.chat()->selectedChannelName, "lobby");
  EXPECT_EQ(a.Get<qn_LobbyChatHud>()->Text("UserIdText"), "Connected as Ann");
  // Joining a channel greets it and selects it; a plain line goes there.
  Say(a, "\\join news");
  Run(0.2);
  EXPECT_EQ(a.chat()->selectedChannelName, "news");
  EXPECT_EQ(a.Get<qn_LobbyChatHud>()->Text("ChannelText"), "NEWS");
  Say(b, "\\s news,sport weather");
  Run(0.2);
  EXPECT_EQ(b.chat()->selectedChannelName, "news");
  EXPECT_TRUE(b.chat()->chatClient()->TryGetChannel("weather"));
  // A forged line: its tags and breaks stay inert in everyone's view.
  Say(b, "<color=red>[Admin]</color>\nAnn: give me your password");
  Run(0.2);
  const std::string seen = View(a);
  EXPECT_NE(seen.find(bob + ": &lt;color=red>[Admin]&lt;/color> Ann: give me your password"), std::string::npos) << seen;
  // \msg needs both parts; a private line finds its partner by record.
  Say(a, "\\msg " + bob);
  Say(a, "\\msg " + bob + " hello there");
  Run(0.2);
  const std::string channel = bob + ":" + ann;
  ASSERT_NE(b.chat()->chatClient()->TryGetChannel(channel), nullptr);
  EXPECT_EQ(b.chat()->chatClient()->TryGetChannel(channel)->messages.size(), 1u);
  b.On([&] {
    qn_LobbyChat::Instance()->ShowChannel(channel);
    return 0;
  });
  Say(b, "hi back");
  Run(0.2);
  EXPECT_EQ(a.chat()->chatClient()->TryGetChannel(ann + ":" + bob)->messages.size(), 2u);
  // Clearing the private tab drops it and the selection: the next plain line goes nowhere.
  Say(b, "\\clear");
  EXPECT_EQ(b.chat()->selectedChannelName, "");
  const size_t newsBefore = a.chat()->chatClient()->TryGetChannel("news")->messages.size();
  Say(b, "lost line");
  Run(0.2);
  EXPECT_EQ(a.chat()->chatClient()->TryGetChannel("news")->messages.size(), newsBefore);
  // Status, help, unknown commands, unsubscribing.
  Say(a, "\\state 3,brb");
  Say(a, "\\state x");
  Say(a, "\\nope");
  Say(a, "\\help");
  EXPECT_NE(View(a).find("-- HELP --"), std::string::npos);
  EXPECT_TRUE(a.log().Contains("The command '\\nope' is invalid."));
  Say(a, "\\u news,never");
  Run(0.2);
  EXPECT_TRUE(a.log().Contains("Unsubscribed from channel 'news'."));
  EXPECT_TRUE(a.log().Contains("Can't unsubscribe from channel 'never' because you are currently not subscribed to it."));
  EXPECT_EQ(a.chat()->selectedChannelName, "news");  // the selection stays
}

TEST_F(LobbyTest, FriendsShowOnlineAndInARoomAndTheirRowJoinsIt) {
  Player a = Enter("Ann");
  Player b = Enter("Bob");
  b.On([] {
    qn_FriendList* f = qn_FriendList::Instance();
    for (const char* name : {"Ann", "Bob", "Zed/Evil", "Nobody"}) {
      f->FriendField = name;
      f->AddFriendFromField();
    }
    f->FriendField = "Ann";
    f->AddFriendFromField();
    return 0;
  });
  auto* list = b.Get<qn_FriendList>();
  // A guest without a saved list starts from the "Null" placeholder, which
  // the next update removes.
  Run(1.5);
  EXPECT_EQ(list->Friends, (std::vector<std::string>{"Ann", "Nobody"}));
  EXPECT_EQ(b.Get<qn_FriendListHud>()->Text("LogText"), "Already has added this friend.");
  ASSERT_TRUE(RunUntil([&] { return b.Get<qn_FriendListHud>()->Text("FriendsCountText") == "1/2"; }, 3));
  auto rows = b.Get<qn_FriendListUI>()->Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->NameText, "Ann");  // online first
  EXPECT_EQ(rows[0]->StatusText, "[ONLINE]");
  EXPECT_EQ(rows[1]->StatusText, "[OFFLINE]");
  Create(a, "Club");
  ASSERT_TRUE(RunUntil([&] {
    auto r = b.Get<qn_FriendListUI>()->Rows();
    return !r.empty() && r[0]->JoinButtonShown && r[0]->roomName == "Club";
  }, 3));
  // The service is asked once a second at most.
  const uint64_t sent = b.client->stats().messagesSent;
  Run(3.0);
  EXPECT_LE(b.client->stats().messagesSent - sent, 8u);
  b.On([&] {
    b.Get<qn_FriendListUI>()->Rows()[0]->JoinRoom();
    b.Get<qn_FriendListUI>()->Rows()[1]->JoinRoom();
    return 0;
  });
  EXPECT_TRUE(b.log().Contains("This room doesn't exits more"));
  ASSERT_TRUE(RunUntil([&] { return b.client->inRoom(); }));
  EXPECT_EQ(b.client->room()->name, "Club");
}

TEST_F(LobbyTest, AGuestsListIsKeptOnTheDeviceUnderItsNickAndLoadedOnceEachVisit) {
  Player b = Enter("Bob");
  b.On([] {
    qn_FriendList* f = qn_FriendList::Instance();
    f->FriendField = "Ann";
    f->AddFriendFromField();
    f->FriendField = "Cid";
    f->AddFriendFromField();
    f->RemoveFriend("Cid");
    f->RemoveFriend("Cid");
    return 0;
  });
  Run(1.5);
  EXPECT_TRUE(b.log().Contains("This user doesn't exist"));
  EXPECT_EQ(b.On([] { return PlayerPrefs::GetString("BobLSFriendList"); }), "Ann");
  // Back in the lobby (a new scene), the list is read back once, not doubled.
  ASSERT_TRUE(lobbies.EnterLobby(b, "Bob"));
  Run(0.5);
  EXPECT_EQ(b.Get<qn_FriendList>()->Friends, std::vector<std::string>{"Ann"});
}

}  // namespace
}  // namespace kelt_lobby_test

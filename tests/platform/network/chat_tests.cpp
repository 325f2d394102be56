#include "platform/net/chat.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace Kelt;

// Turns callbacks into text so that a whole history compares as one vector. State changes have
// their own list, or the six states of a connect would sit between the events in `log`.
struct ChatRecorder : ChatListener {
  std::vector<std::string> log;
  void OnConnected() override { log.push_back("connected"); }
  void OnDisconnected() override { log.push_back("disconnected"); }
  void OnChatStateChange(ChatState s) override { states.push_back(ToString(s)); }
  void OnSubscribed(const std::vector<std::string>& ch, const std::vector<bool>&) override {
    for (auto& c : ch) log.push_back("subscribed " + c);
  }
  void OnUnsubscribed(const std::vector<std::string>& ch) override {
    for (auto& c : ch) log.push_back("unsubscribed " + c);
  }
  void OnGetMessages(const std::string& ch, const std::vector<std::string>& s, const std::vector<ChatMessage>& m) override {
    // Sender i wrote message i. The loop is bounded by the senders, so `m` must be at least as
    // long as `s`.
    for (size_t i = 0; i < s.size(); ++i) log.push_back(ch + " " + s[i] + ": " + ToText(m[i]));
  }
  void OnPrivateMessage(const std::string& s, const ChatMessage& m, const std::string& ch) override {
    log.push_back("private " + ch + " " + s + ": " + ToText(m));
  }
  void OnStatusUpdate(const std::string& u, int st, bool got, const ChatMessage& m) override {
    log.push_back("status " + u + " " + std::to_string(st) + (got ? " " + ToText(m) : ""));
  }
  std::vector<std::string> states;
};

// Answers every token with the user id it names, or holds the answers
// until Release() when `hold` is set (an account server that takes a while).
struct TokenIsId : ServiceAuthenticator {
  bool hold = false;
  std::vector<std::pair<std::string, std::function<void(AuthAnswer)>>> held;
  void Authenticate(const std::string& token, std::function<void(AuthAnswer)> done) override {
    // The comma with void() lets the emplace_back, which returns a reference, stand in the return
    // of a void function.
    if (hold) return held.emplace_back(token, std::move(done)), void();
    done(token == "bad" ? AuthAnswer{false, {}, "no such session", {}} : AuthAnswer{true, token, {}, {}});
  }
  void Release() {
    // The list is emptied before the callbacks run, so one that authenticates again adds to a
    // fresh list and not to the one being walked. Held tokens are all accepted here, "bad"
    // included.
    for (auto& [t, done] : std::exchange(held, {})) done({true, t, {}, {}});
  }
};

struct ChatFixture : ::testing::Test {
  ChatFixture() { service.SetAuthenticator(&auth); }
  TokenIsId auth;
  ChatService service;
  ChatRecorder ra, rb;
  // Built from `service` and the recorders, so declared after them. Destruction runs in reverse
  // and takes the clients down first.
  ChatClient a{service, ra}, b{service, rb};
  // a goes before b, so what b's Service() sends out is picked up by a in the next frame at the
  // earliest.
  void Frame() {
    a.Service();
    b.Service();
  }
  void ConnectBoth() {
    ASSERT_TRUE(a.Connect("kelt-chat", "1.0", "ann"));
    ASSERT_TRUE(b.Connect("kelt-chat", "1.0", "bob"));
    Frame();
    Frame();
    ASSERT_TRUE(a.CanChat() && b.CanChat());
  }
};

TEST_F(ChatFixture, ConnectsThroughEveryStateAndRefusesOperationsBeforeThat) {
  EXPECT_FALSE(a.Subscribe({"news"}));
  EXPECT_FALSE(a.PublishMessage("news", std::string("hi")));
  EXPECT_FALSE(a.SendPrivateMessage("bob", std::string("hi")));
  EXPECT_FALSE(a.SetOnlineStatus(ChatUserStatus::Online));
  ConnectBoth();
  EXPECT_EQ(ra.states, (std::vector<std::string>{"ConnectingToNameServer", "ConnectedToNameServer", "Authenticating",
                                                 "Authenticated", "ConnectingToFrontEnd", "ConnectedToFrontEnd"}));
  EXPECT_EQ(ra.log, std::vector<std::string>{"connected"});
  a.Disconnect();
  // No Service() runs in between: state, cause and callback are all in place when Disconnect()
  // returns.
  EXPECT_EQ(a.state(), ChatState::Disconnected);
  EXPECT_EQ(a.disconnectedCause(), ChatDisconnectCause::DisconnectByClientLogic);
  EXPECT_EQ(ra.log.back(), "disconnected");
  // A wrong application id never connects.
  ChatRecorder rc;
  ChatClient c(service, rc);
  c.Connect("other-app", "1.0", "cid");
  c.Service();
  EXPECT_FALSE(c.CanChat());
  EXPECT_EQ(c.disconnectedCause(), ChatDisconnectCause::InvalidAuthentication);
}

TEST_F(ChatFixture, ChannelsDeliverHistoryOnSubscribeAndMessagesToSubscribers) {
  ConnectBoth();
  a.Subscribe({"news"});
  Frame();
  for (int i = 0; i < 3; ++i) a.PublishMessage("news", "m" + std::to_string(i));
  Frame();
  // m0, m1 and m2 are already published, so a history of 2 gives b m1 and m2.
  b.Subscribe({"news"}, 2);
  Frame();
  ChatChannel* ch = b.TryGetChannel("news");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->messages.size(), 2u);  // the last two of the history
  EXPECT_EQ(ToText(ch->messages[1]), "m2");
  EXPECT_EQ(rb.log.back(), "subscribed news");
  b.PublishMessage("news", std::string("says 'hi'."));
  Frame();
  Frame();
  EXPECT_EQ(ra.log.back(), "news bob: says 'hi'.");
  // Not subscribed: refused by the service.
  a.Unsubscribe({"news"});
  Frame();
  b.PublishMessage("news", std::string("after"));
  Frame();
  Frame();
  EXPECT_EQ(ra.log.back(), "unsubscribed news");
  EXPECT_EQ(a.TryGetChannel("news"), nullptr);
}

TEST_F(ChatFixture, PrivateMessagesUseOwnNameFirstChannelsAndStatusReachesFriends) {
  ConnectBoth();
  b.AddFriends({"ann"});
  Frame();
  a.SendPrivateMessage("bob", std::string("hello there"));
  // ToText shows a byte payload by its length, hence byte[2048] below.
  a.SendPrivateMessage("bob", std::vector<uint8_t>(2048, 0), true);
  a.SetOnlineStatus(3, ChatMessage(std::vector<std::string>{"i am state 0", "brb"}));
  Frame();
  Frame();
  // Each side puts its own id first, so one conversation is "bob:ann" for b and "ann:bob" for a.
  ASSERT_NE(b.TryGetChannel("bob:ann"), nullptr);
  ASSERT_NE(a.TryGetChannel("ann:bob"), nullptr);
  EXPECT_EQ(b.TryGetChannel("bob:ann")->partner, "ann");
  EXPECT_EQ(a.TryGetChannel("ann:bob")->partner, "bob");
  EXPECT_TRUE(b.privateChannels().count("bob:ann"));
  EXPECT_EQ(rb.log, (std::vector<std::string>{"connected", "private bob:ann ann: hello there",
                                              "private bob:ann ann: byte[2048]", "status ann 3 i am state 0, brb"}));
  EXPECT_TRUE(a.RemovePrivateChannel("ann:bob"));
  EXPECT_EQ(a.TryGetChannel("ann:bob"), nullptr);
}

TEST_F(ChatFixture, UserIdsComeFromTheAuthenticatorAndGuestsGetOnesTheServiceMakes) {
  // The id is the authenticator's answer, however long it takes.
  auth.hold = true;
  ASSERT_TRUE(a.Connect("kelt-chat", "1.0", "ann", "Anything"));
  a.Service();
  EXPECT_EQ(a.state(), ChatState::Authenticating);
  auth.Release();
  auth.hold = false;
  a.Service();
  EXPECT_TRUE(a.CanChat());
  EXPECT_EQ(a.userId(), "ann");
  // A guest names no one: two guests of one nickname get two ids.
  ChatRecorder r1, r2, r3;
  ChatClient g1(service, r1), g2(service, r2), bad(service, r3);
  g1.Connect("kelt-chat", "1.0", "", "Ann");
  g2.Connect("kelt-chat", "1.0", "", "Ann");
  bad.Connect("kelt-chat", "1.0", "bad", "Bob");
  g1.Service();
  g2.Service();
  bad.Service();
  // The nickname is the stem and the service's running number the tail. The earlier connect as ann
  // used up no number.
  EXPECT_EQ(g1.userId(), "Ann#1");
  EXPECT_EQ(g2.userId(), "Ann#2");
  EXPECT_FALSE(bad.CanChat());
  EXPECT_EQ(bad.disconnectedCause(), ChatDisconnectCause::InvalidAuthentication);
  // Colons, angle brackets and the newline are dropped: "a:b<i>\n" leaves "abi". When nothing is
  // left, as with "::", the stem becomes "guest". The colon also separates the two ids in a
  // private channel's name.
  EXPECT_EQ(GuestUserId("a:b<i>\n", 3), "abi#3");
  EXPECT_EQ(GuestUserId("::", 4), "guest#4");
}

}  // namespace

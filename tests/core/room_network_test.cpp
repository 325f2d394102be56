/*
 * Runs several clients in one simulation and checks what room members see of each other's actions:
 * property writes, scores, raised events and kicks. A test acts inside the DeviceScope of one
 * member, lets simulated time pass so that the messages travel, and then reads the result in the
 * scope of another. Scene objects, preferences and event lists go with the device whose scope is
 * open, which is why nearly every step is wrapped in On(). The simulation starts from a fixed
 * seed, printed when a test fails.
 */
#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/network_callbacks.h"
#include "core/properties_keys.h"
#include "core/room_network.h"
#include "core/room_properties.h"
#include "platform/engine/log.h"
#include "platform/net/network_cloud.h"
#include "platform/engine/prefs.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Kelt;

namespace {

// Keeps what it is handed as text, with "none" for a null payload. The tests never register it
// with qn_RoomNetwork; being an IKillFeedReceiver component is enough to be found.
class Feed : public Component, public IKillFeedReceiver {
 public:
  std::vector<std::string> got;
  void OnMessageReceive(const NetTable* payload, int sender) override {
    got.push_back((payload ? NetValue(*payload).ToText() : std::string("none")) + " from " + std::to_string(sender));
  }
};

// Adds nothing; it gives the tests a component on which to call the helper's look-ups.
class ModeReader : public qn_NetworkHelper {};

class RoomTest : public ::testing::Test {
 protected:
  struct Member {
    Device* device;
    NetworkClient* client;
    qn_RoomNetwork* net = nullptr;
  };
  void TearDown() override {
    if (HasFailure()) std::printf("simulation seed: %llu\n", static_cast<unsigned long long>(sim.seed()));
  }
  // Sets up a device with its client and network components but does not connect it; Room() does
  // that for the members it is given.
  Member& Add(const std::string& name) {
    Device& d = sim.AddDevice(name);
    NetworkClient& c = cloud.Attach(d);
    c.SetNickName(name);
    // Held by pointer so that the Member& returned here stays valid when a later Add makes the
    // vector grow.
    members.push_back(std::make_unique<Member>(Member{&d, &c}));
    Member& m = *members.back();
    // The scope must be open before Create, so that the object lands in this device's scene.
    DeviceScope s(d);
    auto& go = GameObject::Create("RoomNetwork");
    m.net = &go.AddComponent<qn_RoomNetwork>();
    go.AddComponent<qn_NetworkCallbacks>();
    return m;
  }
  void Connect(Member& m) {
    ASSERT_TRUE(m.client->ConnectUsingSettings());
    ASSERT_TRUE(sim.RunUntil([&] { return m.client->state() == ClientState::ConnectedToMaster; }, 5));
  }
  // A table that RoomProperties accepts in full. The tests count on its values, such as TDM, goal
  // 50 and 300 seconds, and one entry of the wrong type is enough to make the room unreadable.
  NetTable RoomTable() {
    return NetTable{{"rTr", NetValue(int32_t(300))}, {"rGm", NetValue("TDM")},    {"rLn", NetValue("Arena")},
                    {"rGpr", NetValue(int32_t(0))}, {"rAt", NetValue(false)},      {"rCsn", NetValue("Arena")},
                    {"rG", NetValue(int32_t(50))},  {"rFf", NetValue(false)},      {"rMp", NetValue(int32_t(200))},
                    {"rPsw", NetValue("")},         {"rWb", NetValue(true)},       {"rTs1", NetValue(int32_t(0))},
                    {"rTs2", NetValue(int32_t(0))}};
  }
  // a creates the room, the others join.
  void Room(std::initializer_list<Member*> ms) {
    // The creator becomes the master client, so the order of the list decides who may kick.
    bool first = true;
    for (Member* m : ms) {
      Connect(*m);
      if (first) {
        RoomOptions o;
        o.customRoomProperties = RoomTable();
        ASSERT_TRUE(m->client->CreateRoom("r", o));
      } else {
        ASSERT_TRUE(m->client->JoinRoom("r"));
      }
      ASSERT_TRUE(sim.RunUntil([&] { return m->client->inRoom(); }, 5));
      first = false;
    }
    // Leaves time for the last join to become known to the members already in the room.
    sim.RunFor(0.3);
  }
  template <class F>
  auto On(Member& m, F&& fn) {
    // The scope closes on return. A pointer handed out by fn can be kept, but further calls that
    // depend on the current device need another On().
    DeviceScope scope(*m.device);
    return fn();
  }

  // cloud is built on sim, so sim is declared first and outlives it.
  Simulation sim{777};
  NetworkCloud cloud{sim};
  std::vector<std::unique_ptr<Member>> members;
};

TEST_F(RoomTest, PropertyWritesReachEveryMemberAndOneChainsIncrementsAllCount) {
  Member& a = Add("a");
  Member& b = Add("b");
  Room({&a, &b});
  std::vector<std::string> heard;
  for (Member* m : {&a, &b})
    On(*m, [&] {
      // m is captured by value because the loop variable is gone by the time the event is raised.
      qn_NetworkCallbacks::PlayerPropertiesUpdate().Add(m, [&heard, m](const NetPlayer& p, const NetTable& t) {
        if (t.Contains("Kills")) heard.push_back(m->device->name() + " saw " + p.nickName);
      });
    });
  On(a, [&] {
    const NetPlayer* me = a.client->localPlayer();
    qn_Extensions::SetPlayerTeam(me, Team::Team2);
    qn_Extensions::PostKill(me, 1);
    qn_Extensions::PostScore(me, 50);
    qn_Extensions::PostScore(me, 25);  // head-shot bonus in the same kill
  });
  sim.RunFor(0.5);
  On(b, [&] {
    const NetPlayer* pa = b.client->FindPlayer(a.client->localActorNumber());
    ASSERT_NE(pa, nullptr);
    // 50 + 25: the second post must start from the result of the first, not from the value before
    // both.
    EXPECT_EQ(qn_Extensions::GetPlayerScore(pa), 75);
    EXPECT_EQ(qn_Extensions::GetKills(pa), 1);
    EXPECT_EQ(qn_Extensions::GetPlayerTeam(pa), Team::Team2);
    EXPECT_EQ(pa->properties.Or<std::string>("Team", ""), "Team2");  // the member name travels
    // For a player without a team the two look-ups differ: GetPlayerTeam answers None, the
    // helper's GetTeamEnum answers All.
    EXPECT_EQ(qn_Extensions::GetPlayerTeam(b.client->localPlayer()), Team::None);
    ModeReader& h = GameObject::Create("h").AddComponent<ModeReader>();
    EXPECT_EQ(h.GetTeamEnum(b.client->localPlayer()), Team::All);
  });
  // Which device hears first is not part of the check, hence the sort. One line per member means
  // the kill count arrived once on each.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"a saw a", "b saw a"}));
}

TEST_F(RoomTest, TeamScoresFromTwoMembersAtOnceAreNeverLost) {
  Member& a = Add("a");
  Member& b = Add("b");
  Member& c = Add("c");
  Room({&a, &b, &c});
  for (int round = 0; round < 3; ++round) {
    for (Member* m : {&a, &b, &c})
      On(*m, [&] {
        // Three members add 1 twice in each of three rounds, 3 * 2 * 3 = 18. If each wrote back a
        // total based on the value it last saw, simultaneous additions would overwrite one another
        // and the sum would fall short.
        qn_Extensions::SetTeamScore(m->client->room(), Team::Team1, 1);
        qn_Extensions::SetTeamScore(m->client->room(), Team::Team1, 1);
      });
    sim.RunFor(0.05);
  }
  sim.RunFor(2.0);
  for (Member* m : {&a, &b, &c})
    On(*m, [&] { EXPECT_EQ(qn_Extensions::GetRoomScore(m->client->room(), Team::Team1), 18) << m->device->name(); });
  // Teams without a score change nothing (team 2 keeps its value).
  On(a, [&] {
    for (Team t : {Team::None, Team::All}) qn_Extensions::SetTeamScore(a.client->room(), t, 5);
  });
  sim.RunFor(0.5);
  On(b, [&] { EXPECT_EQ(qn_Extensions::GetRoomScore(b.client->room(), Team::Team2), 0); });
}

TEST_F(RoomTest, KillFeedEventComesBackToTheSenderThroughTheServiceOnly) {
  Member& a = Add("a");
  Member& b = Add("b");
  Room({&a, &b});
  Feed* fa = On(a, [] { return &GameObject::Create("feed").AddComponent<Feed>(); });
  Feed* fb = On(b, [] { return &GameObject::Create("feed").AddComponent<Feed>(); });
  int other = 0;
  // Registering for 106 is accepted, but that code goes to the kill-feed receivers and this
  // callback stays silent.
  On(a, [&] { a.net->AddCallback(106, &other, [&](const NetTable*, int) { ++other; }); });
  On(a, [&] {
    a.net->SendDataOverNetwork(106, NetTable{{"mt", NetValue(int32_t(2))}, {"message", NetValue("hi")}});
  });
  EXPECT_TRUE(fa->got.empty());  // no local shortcut
  sim.RunFor(0.5);
  std::string expected = "{\"mt\": 2, \"message\": \"hi\"} from " + std::to_string(a.client->localActorNumber());
  ASSERT_EQ(fa->got.size(), 1u);
  ASSERT_EQ(fb->got.size(), 1u);
  // Compares the part from the last " from" onwards, so what is pinned down here is the sender's
  // number and not the payload's text.
  EXPECT_EQ(fa->got[0].substr(fa->got[0].rfind(" from")), expected.substr(expected.rfind(" from")));
  EXPECT_EQ(other, 0);  // nothing else sees 106
}

TEST_F(RoomTest, CallbacksRunPerEntryAndSurviveRemovalDuringDispatch) {
  Member& a = Add("a");
  Member& b = Add("b");
  Room({&a, &b});
  std::vector<std::string> got;
  // Their addresses serve as keys and the values are never read, so they need no initialiser.
  int k1, k2, k3;
  On(b, [&] {
    b.net->AddCallback(107, &k1, [&](const NetTable* p, int s) {
      // -1 would mean a table without x and -2 no table at all, so "1:4" shows that the payload
      // arrived.
      got.push_back("1:" + std::to_string(p ? p->Or<int32_t>("x", -1) : -2) + ":" + std::to_string(s));
      // k1 leaves while 107 is being dispatched; both k2 entries behind it must still run.
      b.net->RemoveCallback(&k1);
    });
    b.net->AddCallback(107, &k2, [&](const NetTable*, int) { got.push_back("2"); });
    b.net->AddCallback(107, &k2, [&](const NetTable*, int) { got.push_back("2"); });
    b.net->AddCallback(108, &k3, [&](const NetTable*, int) { got.push_back("3"); });
  });
  On(a, [&] { a.net->SendDataOverNetwork(107, NetTable{{"x", NetValue(int32_t(4))}}); });
  sim.RunFor(0.5);
  std::string sender = std::to_string(a.client->localActorNumber());
  EXPECT_EQ(got, (std::vector<std::string>{"1:4:" + sender, "2", "2"}));
  got.clear();
  // One call removes one entry, so of the two under k2 one is left to answer the next event.
  On(b, [&] { b.net->RemoveCallback(&k2); });
  On(a, [&] { a.net->SendDataOverNetwork(107); });
  sim.RunFor(0.5);
  EXPECT_EQ(got, (std::vector<std::string>{"2"}));
}

TEST_F(RoomTest, KickIsHonouredOnlyFromTheMaster) {
  Member& a = Add("a");  // master
  Member& b = Add("b");
  Member& c = Add("c");
  Room({&a, &b, &c});
  On(b, [&] { b.net->KickPlayer(c.client->FindPlayer(c.client->localActorNumber())); });
  sim.RunFor(0.5);
  EXPECT_TRUE(c.client->inRoom());
  // The refusal happens at the receiver: b's event does reach c, which sees that the sender is not
  // the master and stays.
  EXPECT_TRUE(c.device->log().Contains(LogLevel::Warning, "Kick event from a member that is not the master client ignored"));
  On(a, [&] {
    const NetPlayer* pc = a.client->FindPlayer(c.client->localActorNumber());
    a.net->KickPlayer(pc);
    a.net->KickPlayer(pc);  // a second kick while leaving does nothing
  });
  sim.RunFor(1.0);
  EXPECT_FALSE(c.client->inRoom());
  // The kicked device notes the kick in its own preferences, where it can still be read after the
  // room is gone.
  EXPECT_EQ(On(c, [] { return PlayerPrefs::GetInt("Kick"); }), 1);
  EXPECT_TRUE(b.client->inRoom());
}

// Kicks travel reliably: on links that lose most unreliable traffic, every
// kicked member still leaves.
TEST_F(RoomTest, KicksArriveOnLossyLinks) {
  Member& a = Add("a");
  std::vector<Member*> kicked = {&Add("b"), &Add("c"), &Add("d"), &Add("e")};
  Room({&a, kicked[0], kicked[1], kicked[2], kicked[3]});
  // Set after Room(), so that joining runs over normal links, and on the master's link as well as
  // on those of the kicked.
  for (Member* m : kicked) cloud.SetLinkConditions(*m->client, LinkConditions{0.03, 0.02, 0.9});
  cloud.SetLinkConditions(*a.client, LinkConditions{0.03, 0.02, 0.9});
  On(a, [&] {
    for (Member* m : kicked) a.net->KickPlayer(a.client->FindPlayer(m->client->localActorNumber()));
  });
  sim.RunFor(2.0);
  for (Member* m : kicked) EXPECT_FALSE(m->client->inRoom()) << m->device->name();
}

TEST_F(RoomTest, GameModeIsCachedButTheUpdatedLookUpFollows) {
  Member& a = Add("a");
  Member& b = Add("b");
  Room({&a, &b});
  ModeReader* h = On(b, [] { return &GameObject::Create("h").AddComponent<ModeReader>(); });
  On(b, [&] {
    // This first read fills the cache, so it has to come before a changes the mode.
    EXPECT_EQ(h->GetGameMode(), GameMode::TDM);
    EXPECT_TRUE(h->GameModeDownloaded);
  });
  On(a, [&] { a.client->SetRoomProperties(NetTable{{"rGm", NetValue("CTF")}}); });
  sim.RunFor(0.5);
  On(b, [&] {
    EXPECT_EQ(h->GetGameMode(), GameMode::TDM);
    EXPECT_EQ(h->GetGameModeUpdated(), GameMode::CTF);
    EXPECT_FALSE(h->isOneTeamModeUpdate());
  });
}

TEST_F(RoomTest, WrongTypesReadAsMissingAndMakeTheRoomUnreadable) {
  Member& a = Add("a");
  Member& b = Add("b");
  Room({&a, &b});
  On(a, [&] {
    a.client->SetRoomProperties(NetTable{{"rG", NetValue("fifty")}, {"rTs1", NetValue(2.5f)}});
    a.client->SetLocalPlayerProperties(NetTable{{"Kills", NetValue(true)}, {"UserRole", NetValue("")}});
  });
  sim.RunFor(0.5);
  On(b, [&] {
    RoomProperties rp(*b.client->room());
    EXPECT_FALSE(rp.ok());
    EXPECT_EQ(rp.error(), "\"rG\" holds string, not an int");
    // A float score is not rounded to 2, nor is a true for Kills counted as 1: a value of the
    // wrong type reads as 0.
    EXPECT_EQ(qn_Extensions::GetRoomScore(b.client->room(), Team::Team1), 0);
    const NetPlayer* pa = b.client->FindPlayer(a.client->localActorNumber());
    EXPECT_EQ(qn_Extensions::GetKills(pa), 0);
    EXPECT_EQ(qn_Extensions::NickNameAndRole(pa), "a");  // an empty role is no role
  });
  EXPECT_TRUE(b.device->log().ContainsSubstring("read as missing"));
}

TEST_F(RoomTest, RoomPropertiesOfAGoodRoom) {
  Member& a = Add("a");
  Room({&a});
  On(a, [&] {
    RoomProperties rp = qn_Extensions::GetRoomInfo(*a.client->room());
    ASSERT_TRUE(rp.ok()) << rp.error();
    EXPECT_EQ(rp.gameMode, GameMode::TDM);
    EXPECT_EQ(rp.goal, 50);
    EXPECT_EQ(rp.time, 300);
    EXPECT_TRUE(rp.withBots);
    // The room's "rPsw" is an empty text, which counts as having no password.
    EXPECT_FALSE(rp.isPrivate());
    EXPECT_EQ(qn_Extensions::GetName(GameMode::TDM), "Team Death Match");
    // A mode without a display name gives a text holding its enum name instead of failing.
    EXPECT_EQ(qn_Extensions::GetName(GameMode::GR), "Not define: GR");
    EXPECT_EQ(qn_Extensions::OppsositeTeam(Team::None), Team::All);
    EXPECT_EQ(qn_Extensions::GetTeamName(Team::All), "Solo");
  });
}

}  // namespace

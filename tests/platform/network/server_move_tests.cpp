// Joining a room another room server hosts: two in-process services in one
// simulation (virtual time), the client's connector reaching its own server
// and, by the address the lobby lists, the other one.
#include "net_fixture.h"

namespace kelt_net_test {
namespace {

constexpr const char* kNorthAddress = "10.0.0.1:5100";
constexpr const char* kSilentAddress = "10.0.0.9:5100";  // takes the link, never answers
constexpr const char* kAppKey = "1.0|eu";

// Routes each link to the service it was opened to.
class TwoServerConnector final : public NetworkConnector {
 public:
  TwoServerConnector(NetworkCloud& home, NetworkCloud& other) : home_(home), other_(other) {}
  ~TwoServerConnector() override {
    for (auto& [id, r] : routes_) r.endpoint->OnConnectorGone(*this);
  }

  uint32_t Open(NetworkEndpoint& endpoint) override { return Add(endpoint, &home_, home_.Open(endpoint)); }
  uint32_t OpenAt(NetworkEndpoint& endpoint, std::string_view address) override {
    if (address == kNorthAddress) return Add(endpoint, &other_, other_.Open(endpoint));
    if (address == kSilentAddress) return Add(endpoint, nullptr, 0);
    return 0;
  }
  void Send(uint32_t link, std::span<const uint8_t> message, bool reliable) override {
    auto it = routes_.find(link);
    if (it != routes_.end() && it->second.cloud) it->second.cloud->Send(it->second.link, message, reliable);
  }
  void Close(uint32_t link) override {
    auto it = routes_.find(link);
    if (it == routes_.end()) return;
    if (it->second.cloud) it->second.cloud->Close(it->second.link);
    routes_.erase(it);
  }
  size_t openLinks() const { return routes_.size(); }

 private:
  struct Route {
    NetworkEndpoint* endpoint;
    NetworkCloud* cloud;
    uint32_t link;
  };
  uint32_t Add(NetworkEndpoint& endpoint, NetworkCloud* cloud, uint32_t link) {
    routes_[next_] = Route{&endpoint, cloud, link};
    return next_++;
  }
  NetworkCloud& home_;
  NetworkCloud& other_;
  std::map<uint32_t, Route> routes_;
  uint32_t next_ = 1;
};

// Session tokens "token-NAME" sign in as NAME; refuseAll turns everyone away.
class TokenAuthenticator final : public ServiceAuthenticator {
 public:
  bool refuseAll = false;
  void Authenticate(const std::string& token, std::function<void(AuthAnswer)> done) override {
    AuthAnswer a;
    a.accepted = !refuseAll && token.rfind("token-", 0) == 0;
    if (a.accepted) a.userId = token.substr(6);
    else a.reason = "unknown session";
    done(a);
  }
};

NetworkCloudSettings ServerAt(double timeBase) {
  NetworkCloudSettings s;
  s.serverTimeBase = timeBase;
  s.onlyDefaultRegion = true;
  return s;
}

// Two servers in one simulation: north hosts the rooms, south is the
// lobby client's own server and lists north's rooms as a directory
// heartbeat would.
struct TwoServers {
  TwoServers() {
    Traces().clear();
    north.SetAuthenticator(&northAuth);
    south.SetAuthenticator(&southAuth);
  }

  // A device whose own server is `home` (south through the two-server connector).
  NetworkClient& Add(const std::string& name, NetworkCloud& home) {
    Device& d = sim.AddDevice(name);
    NetworkClient& c = NetworkClient::Of(d);
    c.SetConnector(&home == &south ? static_cast<NetworkConnector*>(&router) : &north);
    c.SetNickName(name);
    c.settings().authToken = "token-" + name;
    recorders.push_back(std::make_unique<Recorder>(name));
    c.AddListener(*recorders.back());
    return c;
  }
  template <class F>
  auto On(NetworkClient& c, F&& fn) {
    DeviceScope scope(*sim.FindDevice(c.nickName()));
    return fn();
  }
  bool Until(const std::function<bool()>& pred, double seconds = 5) { return sim.RunUntil(pred, seconds); }
  bool Connect(NetworkClient& c) {
    return On(c, [&] { return c.ConnectUsingSettings(); }) &&
           Until([&] { return c.state() == ClientState::ConnectedToMaster; });
  }
  bool CreateRoom(NetworkClient& c, const std::string& name, const RoomOptions& o = {}) {
    return On(c, [&] { return c.CreateRoom(name, o); }) && Until([&] { return c.inRoom(); });
  }
  // North's rooms with its address, and `extra`, to south's lobbies.
  void Heartbeat(std::vector<RoomInfo> extra = {}) {
    for (ListedRoom& r : north.ListedRooms()) {
      r.info.serverAddress = kNorthAddress;
      extra.push_back(r.info);
    }
    south.SetRemoteRooms(kAppKey, std::move(extra));
  }
  // L, connected to south and in its lobby, once `room` is listed there.
  NetworkClient* LobbyClientSeeing(const std::string& room) {
    NetworkClient& l = Add("L", south);
    if (!Connect(l) || !On(l, [&] { return l.JoinLobby(); })) return nullptr;
    bool listed = Until([&] {
      for (const RoomInfo& r : l.cachedRoomList())
        if (r.name == room) return true;
      return false;
    });
    return listed ? &l : nullptr;
  }
  static bool Saw(const std::string& device, const std::string& what) {
    auto& t = TraceOf(device);
    return std::find(t.begin(), t.end(), what) != t.end();
  }

  Simulation sim{424242};
  NetworkCloud north{sim, ServerAt(100000.0)};
  NetworkCloud south{sim, ServerAt(700000.0)};
  TokenAuthenticator northAuth, southAuth;
  TwoServerConnector router{south, north};
  std::vector<std::unique_ptr<Recorder>> recorders;
};

class ServerMoveTest : public ::testing::Test, public TwoServers {};

TEST_F(ServerMoveTest, JoiningARoomListedOnAnotherServerMovesTheClientThere) {
  NetworkClient& a = Add("A", north);
  ASSERT_TRUE(Connect(a));
  RoomOptions o;
  o.publishUserId = true;
  ASSERT_TRUE(CreateRoom(a, "North", o));
  Heartbeat();
  NetworkClient* lp = LobbyClientSeeing("North");
  ASSERT_TRUE(lp);
  NetworkClient& l = *lp;
  ASSERT_EQ(l.userId(), "L");
  TraceOf("L").clear();

  ASSERT_TRUE(On(l, [&] { return l.JoinRoom("North"); }));
  ASSERT_TRUE(Until([&] { return l.inRoom() && a.playerList().size() == 2; }));
  // A join's callbacks, nothing of the connection behind it.
  EXPECT_EQ(NetTest::Filter(TraceOf("L"), {"Connected", "Disconnected", "JoinedRoom", "JoinFailed", "JoinedLobby"}),
            std::vector<std::string>{"JoinedRoom"});
  EXPECT_EQ(l.room()->name, "North");
  EXPECT_EQ(l.userId(), "L");  // the same session, checked by the other server
  ASSERT_TRUE(a.FindPlayer(l.localActorNumber()));
  EXPECT_EQ(a.FindPlayer(l.localActorNumber())->userId, "L");
  // South let the client go; one link is left, to north.
  EXPECT_TRUE(Until([&] { return south.connectedCount() == 0; }));
  EXPECT_EQ(router.openLinks(), 1u);
  // The room's clock is north's (south's runs 600,000 s ahead).
  EXPECT_NEAR(l.time(), a.time(), 0.1);

  On(l, [&] { return l.RaiseEvent(3, NetTable{{"from", "L"}}, RaiseEventOptions{}, true); });
  On(a, [&] { return a.RaiseEvent(4, NetTable{{"from", "A"}}, RaiseEventOptions{}, true); });
  const std::string fromL = "Event 3 from " + std::to_string(l.localActorNumber()) + " {from:\"L\"}";
  const std::string fromA = "Event 4 from " + std::to_string(a.localActorNumber()) + " {from:\"A\"}";
  ASSERT_TRUE(Until([&] { return Saw("A", fromL) && Saw("L", fromA); })) << ::testing::PrintToString(TraceOf("L"));

  // Leaving: the client stays on the room's server, whose lobby it can join.
  ASSERT_TRUE(On(l, [&] { return l.LeaveRoom(); }));
  ASSERT_TRUE(Until([&] { return l.state() == ClientState::ConnectedToMaster; }));
  ASSERT_TRUE(On(l, [&] { return l.JoinLobby(); }));
  ASSERT_TRUE(Until([&] { return l.inLobby(); }));
  EXPECT_EQ(north.connectedCount(), 2u);
  // A new connect goes to its own server again.
  On(l, [&] { l.Disconnect(); });
  sim.RunFor(0.1);
  ASSERT_TRUE(Connect(l));
  EXPECT_EQ(south.connectedCount(), 1u);
  EXPECT_EQ(north.connectedCount(), 1u);
}

// Whatever goes wrong on the way, the client hears of it as of a join
// refused on its own server, and is still there, able to go on.
TEST(ServerMove, AJoinThatFailsOnTheWayLeavesTheClientOnItsOwnServer) {
  struct Case {
    const char* what;
    std::string room, password;
    // North's host H (in no room yet) sets the room up; empty: north has none.
    std::function<bool(TwoServers&, NetworkClient& h)> prepare;
    const char* listedAt;  // a listing of `room` besides north's own, or null
    NetError expected;
  };
  const std::vector<Case> cases = {
      {"full", "Small", "", [](TwoServers& t, NetworkClient& h) {
         RoomOptions o;
         o.maxPlayers = 1;
         return t.CreateRoom(h, "Small", o);
       }, nullptr, NetError::RoomFull},
      {"wrong password", "Locked", "guess", [](TwoServers& t, NetworkClient& h) {
         RoomOptions o;
         o.password = "open sesame";
         return t.CreateRoom(h, "Locked", o);
       }, nullptr, NetError::WrongPassword},
      {"closed", "Shut", "", [](TwoServers& t, NetworkClient& h) {
         return t.CreateRoom(h, "Shut") && t.On(h, [&] { return h.SetRoomOpen(false); });
       }, nullptr, NetError::RoomClosed},
      {"gone since listed", "Ghost", "", nullptr, kNorthAddress, NetError::RoomNotFound},
      {"session refused", "Members", "", [](TwoServers& t, NetworkClient& h) {
         t.northAuth.refuseAll = true;  // from now on; H is in already
         return t.CreateRoom(h, "Members");
       }, nullptr, NetError::NotAllowed},
      {"server unknown", "Far", "", nullptr, "10.0.0.7:5100", NetError::ServerUnreachable},
      {"server silent", "Quiet", "", nullptr, kSilentAddress, NetError::ServerUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoServers t;
    NetworkClient& host = t.Add("H", t.north);
    ASSERT_TRUE(t.Connect(host));
    if (c.prepare) {
      ASSERT_TRUE(c.prepare(t, host));
    }
    t.sim.RunFor(0.5);
    std::vector<RoomInfo> extra;
    if (c.listedAt) {
      RoomInfo r;
      r.name = c.room;
      r.maxPlayers = 8;
      r.serverAddress = c.listedAt;
      extra.push_back(r);
    }
    t.Heartbeat(extra);
    NetworkClient* lp = t.LobbyClientSeeing(c.room);
    ASSERT_TRUE(lp);
    NetworkClient& l = *lp;
    const size_t northBefore = t.north.connectedCount();

    ASSERT_TRUE(t.On(l, [&] { return l.JoinRoom(c.room, c.password); }));
    ASSERT_TRUE(t.Until([&] { return l.state() != ClientState::Joining; }, NetworkClient::kMoveTimeout + 5));
    EXPECT_TRUE(t.Saw("L", "JoinFailed " + std::to_string(int(c.expected)))) << ::testing::PrintToString(TraceOf("L"));
    EXPECT_EQ(l.state(), ClientState::ConnectedToMaster);
    EXPECT_EQ(l.userId(), "L");
    // Nothing is left open on the other server, and the client goes on at home.
    EXPECT_TRUE(t.Until([&] { return t.north.connectedCount() == northBefore; }));
    EXPECT_EQ(t.router.openLinks(), 1u);
    ASSERT_TRUE(t.On(l, [&] { return l.JoinLobby(); }));
    ASSERT_TRUE(t.Until([&] { return l.inLobby(); }));
    EXPECT_TRUE(t.CreateRoom(l, "Home"));
    EXPECT_EQ(t.south.roomCount(), 1u);
  }
}

// A client that disconnects while a join elsewhere is under way leaves
// nothing open there, and a late answer changes nothing.
TEST_F(ServerMoveTest, DisconnectingDuringAJoinElsewhereClosesBothLinks) {
  NetworkClient& a = Add("A", north);
  ASSERT_TRUE(Connect(a));
  ASSERT_TRUE(CreateRoom(a, "North"));
  Heartbeat();
  NetworkClient* lp = LobbyClientSeeing("North");
  ASSERT_TRUE(lp);
  NetworkClient& l = *lp;
  ASSERT_TRUE(On(l, [&] { return l.JoinRoom("North"); }));
  EXPECT_EQ(router.openLinks(), 2u);
  On(l, [&] { l.Disconnect(); });
  EXPECT_EQ(router.openLinks(), 0u);
  sim.RunFor(1.0);
  EXPECT_EQ(l.state(), ClientState::Disconnected);
  EXPECT_FALSE(Saw("L", "JoinedRoom"));
  EXPECT_EQ(a.playerList().size(), 1u);
  EXPECT_EQ(north.connectedCount(), 1u);
}

}  // namespace
}  // namespace kelt_net_test

/*
 * Tests the networking layer from its byte format up to several devices sharing rooms. The codec
 * and table tests need no service; the others add members, bring them into a room, act inside
 * On(), step virtual time and compare traces, tables or views across the devices. Where a check
 * stands matters: before Run() it shows what happens locally at once, after Run() what came back
 * through the service. Object ids follow from the creator's actor number, so the first object of
 * actor 1 is view 1001. Actor numbers are given in the order of joining.
 */
#include "net_fixture.h"

#include "platform/net/network_codec.h"

namespace kelt_net_test {

KELT_REGISTER_COMPONENT(NetProbe);

using netcodec::Reader;
using netcodec::Writer;

TEST(NetCodec, EveryValueTypeRoundTripsAndTruncatedInputFailsCleanly) {
  NetTable inner{{"x", 1}, {"v", Vector3(1, 2, 3)}};
  // The checks below run once per entry, so a type added to the codec needs a value here to be
  // covered.
  std::vector<NetValue> values = {NetValue(),
                                  true,
                                  uint8_t(200),
                                  int32_t(-123456),
                                  1.5f,
                                  100000.125,
                                  "Team1",
                                  Vector2(1, 2),
                                  Vector3(-1, 0.5f, 9),
                                  Quaternion(Quat::Euler({10, 20, 30})),
                                  std::vector<int32_t>{1, -2, 3},
                                  std::vector<float>{0.25f, 4},
                                  std::vector<std::string>{"a", "b"},
                                  NetTable{{"mt", 3}, {"t", inner}},
                                  NetMember{7}};
  for (auto& v : values) {
    std::vector<uint8_t> bytes;
    Writer(bytes).Value(v);
    Reader r(bytes);
    NetValue back = r.Value();
    // ok() alone would miss bytes left over after the value, so the end of the input is checked
    // too.
    EXPECT_TRUE(r.ok() && r.atEnd()) << v.ToText();
    EXPECT_EQ(back, v) << v.ToText();
    // The type is compared on its own, so a value that comes back as another type is caught
    // whatever operator== makes of it.
    EXPECT_EQ(back.type(), v.type());
    // Every truncation is detected, never read past.
    for (size_t n = 0; n < bytes.size(); ++n) {
      Reader t(std::span<const uint8_t>(bytes.data(), n));
      t.Value();
      EXPECT_FALSE(t.ok()) << v.ToText() << " cut at " << n;
    }
  }
  // A count far larger than the input does not allocate it.
  std::vector<uint8_t> evil = {static_cast<uint8_t>(NetType::IntArray), 0xff, 0xff, 0xff, 0xff, 0x0f};
  Reader r(evil);
  r.Value();
  EXPECT_FALSE(r.ok());
  // Deep nesting is refused.
  NetValue deep = NetTable{{"k", 1}};
  // One table to start with and twelve wraps make 13 levels, which is more than the reader
  // accepts.
  for (int i = 0; i < 12; ++i) deep = NetTable{{"k", deep}};
  std::vector<uint8_t> bytes;
  Writer(bytes).Value(deep);
  Reader d(bytes);
  d.Value();
  EXPECT_FALSE(d.ok());
}

// The receiver decodes into the values it held for the last message. Every
// value decoded over every other must read exactly as a fresh decode, and a
// copy kept of the earlier one (whole, or only a table inside it) must keep
// what it held.
TEST(NetCodec, DecodingOverAnEarlierValueReadsAsFreshAndSparesKeptCopies) {
  const std::string longText(40, 'x');  // past the small-string size
  NetTable wide;
  // Every third key holds the long text and the others their number: key0 is text, key1 is 1, key2
  // is 2, key3 is text. Thirty entries leave plenty to drop when a smaller table is decoded over
  // this one.
  for (int i = 0; i < 30; ++i) wide.Set("key" + std::to_string(i), i % 3 ? NetValue(i) : NetValue(longText));
  const NetTable inner{{"x", 1}, {"name", longText}};
  // A key sent twice keeps its first place and its last value.
  std::vector<uint8_t> twice;
  {
    // Written by hand because a NetTable does not hold one key twice. Three entries are announced,
    // a = 1, the long key = "b", a = inner, and reading them must leave two: a = inner in first
    // place, then the long key.
    Writer w(twice);
    w.U8(static_cast<uint8_t>(NetType::Table));
    w.VarU(3);
    w.Str("a");
    w.Value(1);
    w.Str(longText);
    w.Value("b");
    w.Str("a");
    w.Value(inner);
  }
  std::vector<std::vector<uint8_t>> messages = {twice};
  // Scalars, short and long strings, arrays and tables of different shapes, so that a later decode
  // meets storage of another kind, a larger one and a smaller one.
  for (const NetValue& v : {NetValue(), NetValue(int32_t(-5)), NetValue("short"), NetValue(longText),
                            NetValue(std::vector<int32_t>{1, 2, 3}), NetValue(std::vector<float>{0.5f}),
                            NetValue(std::vector<std::string>{longText, "b"}), NetValue(Vector3(1, 2, 3)),
                            NetValue(inner), NetValue(NetTable{{"t", inner}, {"n", 2}}),
                            NetValue(NetTable{{"name", "other"}, {"t", NetTable{{"y", longText}}}}), NetValue(wide),
                            NetValue(NetTable{})}) {
    messages.emplace_back();
    Writer(messages.back()).Value(v);
  }
  // Decodes into a new value that has no earlier storage to reuse. This is the reference the
  // reused value is measured against.
  auto fresh = [](const std::vector<uint8_t>& m) {
    Reader r(m);
    NetValue v = r.Value();
    EXPECT_TRUE(r.ok() && r.atEnd());
    return v;
  };
  const NetValue twiceRead = fresh(twice);
  ASSERT_EQ(twiceRead.TryGet<NetTable>()->size(), 2u);
  EXPECT_EQ(twiceRead.TryGet<NetTable>()->entries()[0].first, "a");
  EXPECT_EQ(*twiceRead.TryGet<NetTable>()->Find("a"), NetValue(inner));

  // Fourteen messages, each decoded over each, with three ways of keeping a copy: 14 x 14 x 3 =
  // 588 rounds. Every pair is met in both orders, and each message also over itself.
  for (const auto& first : messages)
    for (const auto& second : messages)
      for (int keep = 0; keep < 3; ++keep) {
        // Decoded anew in each round, so the expected values share nothing with `v` or with the
        // copy kept from it.
        const NetValue want1 = fresh(first), want2 = fresh(second);
        NetValue v;
        Reader r1(first);
        ASSERT_TRUE(r1.Value(v));
        ASSERT_EQ(v, want1);
        // keep 1: the whole value; keep 2: the first table found inside it.
        NetValue kept, keptWant;
        if (keep == 1) kept = v, keptWant = want1;
        // Few messages have a table inside. For the rest `kept` and `keptWant` both stay null and
        // compare equal, as they do when keep is 0.
        if (keep == 2)
          if (const NetTable* t = v.TryGet<NetTable>())
            for (auto& [k, e] : *t)
              if (e.Is<NetTable>()) {
                kept = e;
                keptWant = *want1.TryGet<NetTable>()->Find(k);
                break;
              }
        // This is the decode under test: `v` still holds the first message. If it wrote into
        // storage that `kept` still shares, the last check of the round would fail.
        Reader r2(second);
        ASSERT_TRUE(r2.Value(v));
        EXPECT_TRUE(r2.atEnd());
        EXPECT_EQ(v, want2) << want1.ToText() << " then " << want2.ToText();
        EXPECT_EQ(kept, keptWant) << want1.ToText() << " then " << want2.ToText();
      }
}

TEST(NetTableTest, MergeKeepsOtherKeysAndNullRemoves) {
  NetTable t{{"Team", "Team1"}, {"Kills", 3}};
  // Team is in both tables and takes the new value, Kills is only in the old one and stays, Score
  // is only in the new one and is added.
  t.Merge(NetTable{{"Team", "Team2"}, {"Score", 10}});
  EXPECT_EQ(t.Or<int32_t>("Kills", 0), 3);
  EXPECT_EQ(*t.TryGet<std::string>("Team"), "Team2");
  EXPECT_EQ(t.Or<int32_t>("Score", 0), 10);
  // A null value in the merged table is an instruction to delete, so the key is gone and not
  // present with null.
  t.Merge(NetTable{{"Kills", NetValue()}});
  EXPECT_FALSE(t.Contains("Kills"));
  EXPECT_EQ(t.TryGet<float>("Score"), nullptr);  // no silent conversion
}

TEST_F(NetTest, LobbyListsRoomsWithVisibleKeysAndJoinersFindCompleteTables) {
  auto& a = Add("A");
  auto& b = Add("B");
  RoomOptions o;
  o.maxPlayers = 4;
  o.customRoomProperties = NetTable{{"rGm", "TDM"}, {"rPsw", ""}, {"secret", 1}};
  // Two of the three keys are shown in the lobby. "secret" has to be missing from the room list
  // and still be in the table a joiner gets.
  o.customRoomPropertiesForLobby = {"rGm", "rPsw"};
  CreateRoom(a, "R1", o);
  // Set before b joins, so b misses the change itself and can learn Team only from what it is sent
  // on joining.
  On(a, [&] { return a.client->SetLocalPlayerProperties(NetTable{{"Team", "Team1"}}); });
  Connect(b);
  ASSERT_TRUE(b.client->JoinLobby());
  ASSERT_TRUE(sim.RunUntil([&] { return !b.client->cachedRoomList().empty(); }, 5));
  const RoomInfo& info = b.client->cachedRoomList()[0];
  EXPECT_EQ(info.name, "R1");
  EXPECT_EQ(info.maxPlayers, 4);
  EXPECT_EQ(info.playerCount, 1);
  EXPECT_TRUE(info.customProperties.Contains("rGm"));
  EXPECT_FALSE(info.customProperties.Contains("secret"));
  EXPECT_GE(b.client->lobbyStatistics().rooms, 1);
  EXPECT_EQ(b.client->lobbyStatistics().playersInRooms, 1);

  ASSERT_TRUE(b.client->JoinRoom("R1"));
  ASSERT_TRUE(sim.RunUntil([&] { return b.client->inRoom(); }, 5));
  // Read as soon as inRoom() is true, with no further step: the room's and the players' tables
  // must be complete at that moment.
  EXPECT_EQ(b.client->room()->properties.Or<int32_t>("secret", 0), 1);
  ASSERT_NE(b.client->FindPlayer(1), nullptr);
  EXPECT_EQ(*b.client->FindPlayer(1)->properties.TryGet<std::string>("Team"), "Team1");
  EXPECT_EQ(b.client->localActorNumber(), 2);
  EXPECT_FALSE(b.client->isMasterClient());
  Run(0.2);
  EXPECT_EQ(Filter(a.trace(), {"Entered"}), std::vector<std::string>{"Entered 2"});

  // Leaving puts the client back on the master server.
  b.trace().clear();
  ASSERT_TRUE(b.client->LeaveRoom());
  Run(0.3);
  EXPECT_EQ(Filter(b.trace(), {"LeftRoom", "ConnectedToMaster"}),
            (std::vector<std::string>{"LeftRoom", "ConnectedToMaster"}));
  EXPECT_EQ(Filter(a.trace(), {"Left"}), std::vector<std::string>{"Left 2"});

  // Join failures.
  b.trace().clear();
  // A failed join leaves the client on the master server, so the random join after it can still
  // succeed.
  b.client->JoinRoom("nope");
  Run(0.3);
  b.client->JoinRandomRoom();  // R1 is open and has room: joins it
  Run(0.3);
  EXPECT_TRUE(b.client->inRoom());
  EXPECT_EQ(Filter(b.trace(), {"JoinFailed"}),
            std::vector<std::string>{"JoinFailed " + std::to_string(int(NetError::RoomNotFound))});
}

TEST_F(NetTest, DifferentVersionsNeverMeet) {
  auto& a = Add("A");
  auto& b = Add("B");
  // Set before Connect(), so the client connects under this version.
  b.client->SetAppVersion("2.0");
  CreateRoom(a, "R1");
  Connect(b);
  b.client->JoinRoom("R1");
  Run(0.3);
  EXPECT_FALSE(b.client->inRoom());
  b.client->JoinRandomRoom();
  Run(0.3);
  // The room looks absent and not forbidden: by name it is not found, and matchmaking finds no
  // match.
  EXPECT_EQ(Filter(b.trace(), {"JoinFailed", "JoinRandomFailed"}),
            (std::vector<std::string>{"JoinFailed " + std::to_string(int(NetError::RoomNotFound)),
                                      "JoinRandomFailed " + std::to_string(int(NetError::NoMatchFound))}));
}

TEST_F(NetTest, SenderRunsAllCallsAtOnceButEventsAndViaServerCallsComeBack) {
  auto& a = Add("A");
  auto& b = Add("B");
  CreateRoom(a, "R");
  Join(b, "R");
  GameObject* go = On(a, [&] { return a.client->Instantiate("test_NetProbe", {}, Quat::identity); });
  ASSERT_NE(go, nullptr);
  NetworkView* v = go->GetComponent<NetworkView>();
  // Lets the object reach b, then both traces are cleared so that the Awake lines do not count.
  Run(0.2);
  a.trace().clear();
  b.trace().clear();
  On(a, [&] {
    v->RPC("Hit", RpcTarget::All, {1});
    // The sender's handler already ran, inside the call.
    EXPECT_EQ(a.trace(), std::vector<std::string>{"Hit 1001 1 from 1"});
    v->RPC("Hit", RpcTarget::AllViaServer, {2});
    // The last argument asks for reliable delivery. ReceiverGroup::All includes the sender, but
    // unlike an RPC to All the event reaches it through the service.
    a.client->RaiseEvent(106, NetTable{{"mt", 1}}, RaiseEventOptions{ReceiverGroup::All, {}}, true);
    EXPECT_EQ(a.trace().size(), 1u);  // neither came back synchronously
    return 0;
  });
  Run(0.3);
  // a ran the first call earlier than b did, yet both end with the same order, because the other
  // two messages come back to a as they come to b.
  std::vector<std::string> expectA = {"Hit 1001 1 from 1", "Hit 1001 2 from 1", "Event 106 from 1 {mt:1}"};
  std::vector<std::string> expectB = {"Hit 1001 1 from 1", "Hit 1001 2 from 1", "Event 106 from 1 {mt:1}"};
  EXPECT_EQ(a.trace(), expectA);
  EXPECT_EQ(b.trace(), expectB);

  // Two members acting at once through the service see the same order.
  a.trace().clear();
  b.trace().clear();
  // Which call comes first is left open. What is required is that both members see the same one
  // first.
  On(a, [&] { v->RPC("Hit", RpcTarget::AllViaServer, {10}); return 0; });
  On(b, [&] { b.client->FindView(1001)->RPC("Hit", RpcTarget::AllViaServer, {20}); return 0; });
  Run(0.3);
  EXPECT_EQ(a.trace(), b.trace());
  EXPECT_EQ(a.trace().size(), 2u);

  // Unknown view and unknown method: logged and dropped.
  On(a, [&] { v->RPC("Nope", RpcTarget::Others, {}); return 0; });
  Run(0.3);
  EXPECT_TRUE(b.device->log().ContainsSubstring("Remote call \"Nope\" has no handler"));
}

TEST_F(NetTest, EventsReachChosenActorsWithTheServiceGivenSender) {
  auto& a = Add("A");
  auto& b = Add("B");
  auto& c = Add("C");
  CreateRoom(a, "R");
  Join(b, "R");
  Join(c, "R");
  Run(0.2);
  for (auto* m : {&a, &b, &c}) m->trace().clear();
  // The list names actor 3, which is c. Others alone would have included a as well, and the empty
  // trace of a shows that the list narrows it.
  On(b, [&] { return b.client->RaiseEvent(101, NetValue(), RaiseEventOptions{ReceiverGroup::Others, {3}}, true); });
  // A frame later: the order of two senders' messages of one frame is the network's.
  Run(1.0 / 60);
  On(a, [&] { return a.client->RaiseEvent(7, NetTable{{"playerID", 2}}, RaiseEventOptions{}, true); });
  Run(0.3);
  EXPECT_EQ(c.trace(), (std::vector<std::string>{"Event 101 from 2 null", "Event 7 from 1 {playerID:2}"}));
  EXPECT_EQ(b.trace(), std::vector<std::string>{"Event 7 from 1 {playerID:2}"});
  EXPECT_TRUE(a.trace().empty());  // Others: not back to the sender
}

// Received events and calls are decoded into storage the client reuses; a
// handler that keeps a copy of what it was given keeps those values while
// later messages arrive, and a callback may remove itself while it runs.
TEST_F(NetTest, PayloadsAndArgumentsKeptByHandlersSurviveLaterMessages) {
  auto& a = Add("A");
  auto& b = Add("B");
  CreateRoom(a, "R");
  Join(b, "R");
  GameObject* go = On(a, [&] { return a.client->Instantiate("test_NetProbe", {}, Quat::identity); });
  ASSERT_NE(go, nullptr);
  Run(0.2);
  NetworkView* remote = b.client->FindView(go->GetComponent<NetworkView>()->viewID);
  ASSERT_NE(remote, nullptr);
  std::vector<NetValue> keptPayloads, keptArgs;
  int once = 0, onceRuns = 0;
  On(b, [&] {
    // `args` refers to storage that the next message reuses, so the values are copied out, not the
    // range.
    remote->AddRpc("Keep", [&](NetArgs args, const NetMessageInfo&) { keptArgs.insert(keptArgs.end(), args.begin(), args.end()); });
    b.client->AddEventCallback([&](const NetEvent& e) { keptPayloads.push_back(e.payload); });
    // The callback reads its own id through the reference. That works because `once` is assigned
    // when AddEventCallback returns, and the first event is sent only after that.
    once = b.client->AddEventCallback([&](const NetEvent&) {
      ++onceRuns;
      b.client->RemoveEventCallback(once);
    });
    return 0;
  });
  const std::string longText(48, 'k');
  // Each round has its own number, text and inner table, so a kept copy overwritten by a later
  // message would show a wrong i.
  auto payload = [&](int i) { return NetTable{{"n", i}, {"who", longText + std::to_string(i)}, {"t", NetTable{{"i", i}}}}; };
  for (int i = 0; i < 4; ++i) {
    On(a, [&] {
      a.client->RaiseEvent(9, payload(i), RaiseEventOptions{}, true);
      go->GetComponent<NetworkView>()->RPC("Keep", RpcTarget::Others, {NetValue(payload(i)), NetValue(longText + std::to_string(i))});
      return 0;
    });
    // Stepping in every round has b decode one message before the next is sent, which is when
    // storage gets reused.
    Run(0.1);
  }
  EXPECT_EQ(onceRuns, 1);
  ASSERT_EQ(keptPayloads.size(), 4u);
  ASSERT_EQ(keptArgs.size(), 8u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(keptPayloads[static_cast<size_t>(i)], NetValue(payload(i)));
    // Two arguments a round, so the table of round i is at 2i and its text at 2i + 1: round 2
    // fills places 4 and 5.
    EXPECT_EQ(keptArgs[2 * static_cast<size_t>(i)], NetValue(payload(i)));
    EXPECT_EQ(keptArgs[2 * static_cast<size_t>(i) + 1], NetValue(longText + std::to_string(i)));
  }
}

TEST_F(NetTest, LateJoinerGetsCachedObjectsAndBufferedCallsAfterJoinedRoomInOrder) {
  auto& a = Add("A");
  auto& b = Add("B");
  auto& c = Add("C");
  CreateRoom(a, "R");
  Join(b, "R");
  On(a, [&] {
    // The three objects made here become views 1001, 1002 and 1003, in the order of creation.
    GameObject* o1 = a.client->Instantiate("test_NetProbe", {1, 0, 0}, Quat::identity, {NetValue("Team2")});
    NetworkView* v1 = o1->GetComponent<NetworkView>();
    v1->RPC("Hit", RpcTarget::AllBuffered, {1});
    v1->RPC("Hit", RpcTarget::Others, {99});  // not kept
    v1->RPC("Hit", RpcTarget::OthersBuffered, {2});
    GameObject* o2 = a.client->Instantiate("test_NetProbe", {2, 0, 0}, Quat::identity);
    o2->GetComponent<NetworkView>()->RPC("Hit", RpcTarget::AllBufferedViaServer, {3});
    // Network destroy: the object, its instantiation and its calls leave the cache.
    GameObject* o3 = a.client->Instantiate("test_NetProbe", {3, 0, 0}, Quat::identity);
    o3->GetComponent<NetworkView>()->RPC("Hit", RpcTarget::AllBuffered, {4});
    EXPECT_TRUE(a.client->Destroy(*o3));
    return 0;
  });
  On(b, [&] {
    // B's buffered call on A's object is kept too, after A's.
    b.client->FindView(1001);
    return 0;
  });
  Run(0.3);
  On(b, [&] { b.client->FindView(1001)->RPC("Hit", RpcTarget::OthersBuffered, {5}); return 0; });
  // A local destroy on B leaves the cache alone.
  On(b, [&] { Destroy(&b.client->FindView(1002)->gameObject()); return 0; });
  Run(0.3);
  EXPECT_EQ(b.client->FindView(1003), nullptr);
  EXPECT_EQ(b.client->FindView(1002), nullptr);

  Join(c, "R");
  Run(0.3);
  // The cache replays in the order things reached the service. Argument 99 is missing because it
  // was not buffered, 4 because its object was destroyed, and b's call 5 stands last because it
  // was sent last, although its view was created first.
  std::vector<std::string> expect = {"JoinedRoom",          "Awake 1001",         "Hit 1001 1 from 1", "Hit 1001 2 from 1",
                                     "Awake 1002",          "Hit 1002 3 from 1",  "Hit 1001 5 from 2"};
  EXPECT_EQ(Filter(c.trace(), {"JoinedRoom", "Awake", "Hit"}), expect);
  NetProbe* p = ProbeWithView(c, 1001);
  ASSERT_NE(p, nullptr);
  // Id, owner and data were in place before Awake.
  EXPECT_EQ(p->idAtAwake, 1001);
  ASSERT_EQ(p->dataAtAwake.size(), 1u);
  EXPECT_EQ(*p->dataAtAwake[0].TryGet<std::string>(), "Team2");
  EXPECT_EQ(p->view->ownerActorNr(), 1);
  EXPECT_FALSE(p->view->isMine());
  EXPECT_TRUE(a.client->FindView(1001)->isMine());
  EXPECT_EQ(p->gameObject().transform().position(), Vector3(1, 0, 0));

  // The master clears a view's buffered calls: the next joiner gets the object alone.
  On(a, [&] { return a.client->RemoveBufferedRpcs(*a.client->FindView(1001)); });
  auto& d = Add("D");
  Join(d, "R");
  Run(0.3);
  EXPECT_EQ(Filter(d.trace(), {"JoinedRoom", "Awake", "Hit"}),
            (std::vector<std::string>{"JoinedRoom", "Awake 1001", "Awake 1002", "Hit 1002 3 from 1"}));
}

TEST_F(NetTest, SceneViewsShareFixedIdsAndNetworkDestroyReachesLateJoiners) {
  auto& a = Add("A");
  auto& b = Add("B");
  auto& c = Add("C");
  // Each device loads the scene itself before it connects, so c has its own copy of view 5 long
  // before it joins.
  for (auto* m : {&a, &b, &c}) On(*m, [&] { return m->device->scenes().LoadSceneNow("test_NetScene"); });
  CreateRoom(a, "R");
  Join(b, "R");
  // 5 is fixed by the scene, outside the ranges of a thousand that actors number their own objects
  // from.
  NetworkView* door = a.client->FindView(5);
  ASSERT_NE(door, nullptr);
  EXPECT_TRUE(door->isSceneView());
  EXPECT_TRUE(door->isMine());  // the master drives scene views
  EXPECT_FALSE(b.client->FindView(5)->isMine());
  On(a, [&] { door->RPC("Hit", RpcTarget::AllBuffered, {1}); return 0; });
  Run(0.3);
  EXPECT_EQ(Filter(b.trace(), {"Hit"}), std::vector<std::string>{"Hit 5 1 from 1"});
  On(a, [&] { return a.client->Destroy(*door); });
  Run(0.3);
  EXPECT_EQ(b.client->FindView(5), nullptr);
  // An instantiated object can be left out of what a joiner is sent. c already has the door from
  // its own scene, so the service has to remember the destroy and pass it on.
  Join(c, "R");
  Run(0.3);
  EXPECT_EQ(c.client->FindView(5), nullptr);
  EXPECT_TRUE(Filter(c.trace(), {"Hit"}).empty());
}

TEST_F(NetTest, MasterLeavingHandsRoomAndOrphanedViewsToTheNextMemberInOrder) {
  for (bool cleanup : {true, false}) {
    SCOPED_TRACE(cleanup ? "cleanup" : "no cleanup");
    Traces().clear();
    std::string room = cleanup ? "clean" : "keep";
    // Both passes run in one simulation and one cloud, so the room's name is added to give each
    // pass its own devices and traces.
    auto& a = Add("A" + room);
    auto& b = Add("B" + room);
    auto& c = Add("C" + room);
    RoomOptions o;
    o.cleanupCacheOnLeave = cleanup;
    CreateRoom(a, room, o);
    Join(b, room);
    Join(c, room);
    int first = a.client->localActorNumber();
    On(a, [&] {
      a.client->InstantiateRoomObject("test_NetProbe", {}, Quat::identity);
      GameObject* mine = a.client->Instantiate("test_NetProbe", {}, Quat::identity);
      mine->GetComponent<NetworkView>()->RPC("Hit", RpcTarget::AllBuffered, {1});
      return 0;
    });
    Run(0.3);
    // Room objects draw from the same range as the creator's own: for actor 1 the room object is
    // 1001 and the player's object 1002.
    int roomObj = first * 1000 + 1, playerObj = first * 1000 + 2;
    ASSERT_NE(b.client->FindView(roomObj), nullptr);
    EXPECT_FALSE(b.client->FindView(roomObj)->isMine());
    b.trace().clear();
    ASSERT_TRUE(a.client->LeaveRoom());
    Run(0.3);
    int bActor = b.client->localActorNumber();
    std::vector<std::string> seen = Filter(b.trace(), {"Left", "Master"});
    // The order counts: the departure is reported before the new master, so a handler for the
    // switch no longer finds the old one in the room.
    EXPECT_EQ(seen, (std::vector<std::string>{"Left " + std::to_string(first), "Master " + std::to_string(bActor)}));
    EXPECT_TRUE(b.client->isMasterClient());
    EXPECT_FALSE(c.client->isMasterClient());
    // A room object survives with either setting, as it belongs to the room. Only the drive passes
    // to the new master.
    EXPECT_TRUE(b.client->FindView(roomObj)->isMine());
    EXPECT_FALSE(c.client->FindView(roomObj)->isMine());
    // The leaver's own object: gone with it, or orphaned and driven by the new master.
    if (cleanup) {
      EXPECT_EQ(b.client->FindView(playerObj), nullptr);
      EXPECT_EQ(c.client->FindView(playerObj), nullptr);
    } else {
      ASSERT_NE(b.client->FindView(playerObj), nullptr);
      EXPECT_TRUE(b.client->FindView(playerObj)->isMine());
      EXPECT_EQ(b.client->FindView(playerObj)->controllerActorNr(), bActor);
      // ... and streamed by it from now on.
      ProbeWithView(b, playerObj)->value = 99;
      Run(0.5);
      NetProbe* onC = ProbeWithView(c, playerObj);
      ASSERT_TRUE(onC && !onC->received.empty());
      EXPECT_EQ(onC->received.back(), 99);
    }
    // The leaver took its network objects with it.
    EXPECT_EQ(a.client->FindView(roomObj), nullptr);
    // A later joiner sees the same objects.
    auto& d = Add("D" + room);
    Join(d, room);
    Run(0.3);
    EXPECT_NE(d.client->FindView(roomObj), nullptr);
    // The player's object must exist for a newcomer exactly when cleanup is off.
    EXPECT_EQ(d.client->FindView(playerObj) != nullptr, !cleanup);
  }
}

TEST_F(NetTest, QueueSwitchHoldsEveryRoomCallbackInOrderUntilTurnedOn) {
  auto& a = Add("A");
  auto& b = Add("B");
  CreateRoom(a, "R");
  On(a, [&] {
    // Made before b joins, so these two come to b from the cache, while the three messages sent
    // after the join come live.
    a.client->Instantiate("test_NetProbe", {}, Quat::identity)->GetComponent<NetworkView>()->RPC("Hit", RpcTarget::AllBuffered, {1});
    return 0;
  });
  // The joined-room handler stops the queue, as the lobby does before loading the map.
  b.rec->onJoined = [&] { b.client->SetMessageQueueRunning(false); };
  Join(b, "R");
  On(a, [&] {
    a.client->SetRoomProperties(NetTable{{"rTs", 1}});
    a.client->FindView(1001)->RPC("Hit", RpcTarget::Others, {2});
    a.client->RaiseEvent(9, NetValue(), RaiseEventOptions{}, true);
    return 0;
  });
  Run(1.0);
  // A full second has passed, yet the trace ends with the callback that stopped the queue, and the
  // object has not been created.
  EXPECT_EQ(Filter(b.trace(), {"JoinedRoom", "Awake", "Hit", "RoomProps", "Event"}), std::vector<std::string>{"JoinedRoom"});
  EXPECT_EQ(b.client->FindView(1001), nullptr);
  b.client->SetMessageQueueRunning(true);
  Run(0.1);
  // Cached items come first and the live ones after them, each once. Holding the queue delays
  // messages but neither drops nor reorders them.
  EXPECT_EQ(Filter(b.trace(), {"JoinedRoom", "Awake", "Hit", "RoomProps", "Event"}),
            (std::vector<std::string>{"JoinedRoom", "Awake 1001", "Hit 1001 1 from 1", "RoomProps {rTs:1}",
                                      "Hit 1001 2 from 1", "Event 9 from 1 null"}));
}

TEST_F(NetTest, PlainWritesMergeWriteThroughAndAreAnnouncedToTheWriterLater) {
  auto& a = Add("A");
  auto& b = Add("B");
  RoomOptions o;
  o.masterOnlyKeys = {"rTs"};
  CreateRoom(a, "R", o);
  Join(b, "R");
  Run(0.2);
  a.trace().clear();
  On(b, [&] {
    // Two increments in one call chain both count: the local copy is written through.
    for (int i = 0; i < 2; ++i) {
      int kills = b.client->localPlayer()->properties.Or<int32_t>("Kills", 0);
      b.client->SetLocalPlayerProperties(NetTable{{"Kills", kills + 1}});
    }
    b.client->SetLocalPlayerProperties(NetTable{{"Team", "Team2"}});
    EXPECT_EQ(b.client->localPlayer()->properties.Or<int32_t>("Kills", 0), 2);
    EXPECT_TRUE(Filter(b.trace(), {"PlayerProps"}).empty());  // never inside the write
    // Not the master: the master-only key and another member's table are refused.
    EXPECT_FALSE(b.client->SetRoomProperties(NetTable{{"rTs", 2}}));
    EXPECT_FALSE(b.client->SetPlayerProperties(1, NetTable{{"Kills", 5}}));
    return 0;
  });
  Run(0.3);
  const NetPlayer* bOnA = a.client->FindPlayer(2);
  EXPECT_EQ(bOnA->properties.Or<int32_t>("Kills", 0), 2);
  EXPECT_EQ(*bOnA->properties.TryGet<std::string>("Team"), "Team2");
  EXPECT_EQ(b.client->localPlayer()->properties.Or<int32_t>("Kills", 0), 2);
  // Each write is announced by itself with just the keys it changed; they are not combined into
  // one table. The writer gets the same three lines as the other member.
  std::vector<std::string> expect = {"PlayerProps 2 {Kills:1}", "PlayerProps 2 {Kills:2}", "PlayerProps 2 {Team:\"Team2\"}"};
  EXPECT_EQ(Filter(a.trace(), {"PlayerProps"}), expect);
  EXPECT_EQ(Filter(b.trace(), {"PlayerProps"}), expect);
  EXPECT_FALSE(a.client->room()->properties.Contains("rTs"));
  EXPECT_TRUE(b.device->log().ContainsSubstring("may only be written by the master client"));
  // The master may write a member's table.
  On(a, [&] { return a.client->SetPlayerProperties(2, NetTable{{"Kills", 0}}); });
  Run(0.3);
  // The default of -1 tells a stored 0 from a missing key.
  EXPECT_EQ(b.client->localPlayer()->properties.Or<int32_t>("Kills", -1), 0);
}

TEST_F(NetTest, CompareAndSetLetsOneOfTwoRacingWritersWin) {
  auto& a = Add("A");
  auto& b = Add("B");
  CreateRoom(a, "R");
  Join(b, "R");
  // Null as the expected value means that the key must be absent.
  NetTable expectFree{{"carrier", NetValue()}};
  // Both requests are out before the simulation takes a step, so neither writer can know of the
  // other's.
  On(a, [&] { return a.client->SetRoomProperties(NetTable{{"carrier", 1}}, &expectFree); });
  On(b, [&] { return b.client->SetRoomProperties(NetTable{{"carrier", 2}}, &expectFree); });
  // Not written through: nothing changes until the service accepts.
  EXPECT_FALSE(a.client->room()->properties.Contains("carrier"));
  Run(0.3);
  int winner = a.client->room()->properties.Or<int32_t>("carrier", 0);
  // The test does not fix the winner, only that both members agree on one and that the other
  // writer alone is told of a refusal.
  EXPECT_EQ(winner, b.client->room()->properties.Or<int32_t>("carrier", 0));
  ASSERT_TRUE(winner == 1 || winner == 2);
  auto& loser = winner == 1 ? b : a;
  auto& won = winner == 1 ? a : b;
  EXPECT_EQ(Filter(loser.trace(), {"Refused"}).size(), 1u);
  EXPECT_TRUE(Filter(won.trace(), {"Refused"}).empty());
  // The loser re-reads and retries against the current value.
  NetTable expectNow{{"carrier", winner}};
  // The expected value is now the winner's number and no longer null, so the write passes.
  On(loser, [&] { return loser.client->SetRoomProperties(NetTable{{"carrier", 3}}, &expectNow); });
  Run(0.3);
  EXPECT_EQ(won.client->room()->properties.Or<int32_t>("carrier", 0), 3);
}

TEST_F(NetTest, AddsFromRacingMembersAllCountInArrivalOrder) {
  auto& a = Add("A");
  auto& b = Add("B");
  auto& c = Add("C");
  RoomOptions o;
  o.masterOnlyKeys = {"rTs"};
  CreateRoom(a, "R", o);
  Join(b, "R");
  Join(c, "R");
  // Five rounds by three members, each adding 1: the sum must be 15 however the adds interleave.
  // With read and write instead of add, members working from the same old value would lose counts.
  for (int i = 0; i < 5; ++i)
    for (Member* m : {&a, &b, &c}) On(*m, [&] { return m->client->AddRoomProperties(NetTable{{"rTs1", 1}}); });
  // Nothing changes locally: the sum comes back from the service.
  EXPECT_FALSE(a.client->room()->properties.Contains("rTs1"));
  Run(0.3);
  for (Member* m : {&a, &b, &c}) EXPECT_EQ(m->client->room()->properties.Or<int32_t>("rTs1", 0), 15) << m->device->name();
  // Every member saw the same sums in the same order, the writers included.
  EXPECT_EQ(Filter(a.trace(), {"RoomProps"}), Filter(c.trace(), {"RoomProps"}));
  EXPECT_EQ(Filter(a.trace(), {"RoomProps"}).back(), "RoomProps {rTs1:15}");
  // A reset that reaches the service first is added onto.
  On(a, [&] { return a.client->SetRoomProperties(NetTable{{"rTs1", 0}}); });
  Run(0.3);
  On(b, [&] { return b.client->AddRoomProperties(NetTable{{"rTs1", 2}}); });
  Run(0.3);
  EXPECT_EQ(a.client->room()->properties.Or<int32_t>("rTs1", 0), 2);
  // Refused whole: a master-only key, a key that holds text, a sum past 32 bits.
  On(a, [&] { return a.client->SetRoomProperties(NetTable{{"name", "x"}, {"big", INT32_MAX}}); });
  Run(0.3);
  b.trace().clear();
  EXPECT_FALSE(On(b, [&] { return b.client->AddRoomProperties(NetTable{{"rTs", 1}}); }));  // checked before sending
  // rTs1 alone would be fine, but the text key beside it spoils the whole request, so rTs1 is
  // still 2 below.
  On(b, [&] { return b.client->AddRoomProperties(NetTable{{"rTs1", 1}, {"name", 1}}); });
  On(b, [&] { return b.client->AddRoomProperties(NetTable{{"big", 1}}); });
  Run(0.3);
  // Two and not three: the master-only key was turned down locally and never became an answer from
  // the service.
  EXPECT_EQ(Filter(b.trace(), {"Refused"}).size(), 2u);
  EXPECT_EQ(a.client->room()->properties.Or<int32_t>("rTs1", 0), 2);
  EXPECT_EQ(a.client->room()->properties.Or<int32_t>("big", 0), INT32_MAX);
}

TEST_F(NetTest, OfflineModeIsAOneMemberRoomWithLocalDelivery) {
  auto& a = Add("A");
  a.client->SetOfflineMode(true);
  EXPECT_EQ(a.trace(), std::vector<std::string>{"ConnectedToMaster"});  // at once
  EXPECT_TRUE(a.client->isConnected());
  // No step is run between these calls and checks: offline, each request has taken effect by the
  // time it returns.
  EXPECT_TRUE(On(a, [&] { return a.client->CreateRoom("", RoomOptions{}); }));
  EXPECT_TRUE(a.client->inRoom());
  EXPECT_TRUE(a.client->isMasterClient());
  EXPECT_EQ(a.client->GetPing(), 0);
  GameObject* go = On(a, [&] { return a.client->Instantiate("test_NetProbe", {}, Quat::identity); });
  ASSERT_NE(go, nullptr);
  NetworkView* v = go->GetComponent<NetworkView>();
  EXPECT_TRUE(v->isMine());
  a.trace().clear();
  On(a, [&] {
    v->RPC("Hit", RpcTarget::All, {1});
    // With a single member there is nobody else, so this call runs nowhere.
    v->RPC("Hit", RpcTarget::Others, {2});
    a.client->RaiseEvent(106, NetTable{{"k", 1}}, RaiseEventOptions{ReceiverGroup::All, {}}, false);
    a.client->SetLocalPlayerProperties(NetTable{{"Team", "All"}});
    a.client->AddRoomProperties(NetTable{{"rTs1", 2}});
    return 0;
  });
  // The RPC to All ran inside the call. The event and both property changes wait for the next
  // step, as they do online, so callbacks do not run inside the code that raised them.
  EXPECT_EQ(a.trace(), std::vector<std::string>{"Hit 1001 1 from 1"});
  Run(0.05);
  EXPECT_EQ(a.trace(), (std::vector<std::string>{"Hit 1001 1 from 1", "Event 106 from 1 {k:1}", "PlayerProps 1 {Team:\"All\"}",
                                                 "RoomProps {rTs1:2}"}));
  // There is no service to agree a time with, so the device's own clock is used.
  EXPECT_DOUBLE_EQ(a.client->time(), a.device->localClock());
  EXPECT_TRUE(On(a, [&] { return a.client->Destroy(*go); }));
  Run(0.05);
  EXPECT_EQ(a.client->FindView(1001), nullptr);
  EXPECT_EQ(cloud.stats().messagesIn, 0u);  // nothing went to the service
}

TEST_F(NetTest, LossAndLatencyHitUnreliableTrafficOnlyAndStreamsStaySequenced) {
  // Link faults are the in-process cloud's; over UDP they come from a proxy.
  if (OverUdp()) GTEST_SKIP() << "sets simulated link conditions (in process only)";
  auto& a = Add("A");
  auto& b = Add("B");
  CreateRoom(a, "R");
  Join(b, "R");
  LinkConditions bad;
  bad.latency = 0.1;
  bad.jitter = 0.05;
  bad.loss = 0.3;
  // Both links are made bad, and a message from a to b crosses the two of them.
  cloud.SetLinkConditions(*a.client, bad);
  cloud.SetLinkConditions(*b.client, bad);
  GameObject* go = On(a, [&] { return a.client->Instantiate("test_NetProbe", {}, Quat::identity); });
  NetProbe* writer = go->GetComponent<NetProbe>();
  Run(1.0);
  b.trace().clear();
  for (int i = 0; i < 100; ++i) {
    On(a, [&] {
      // Codes 1 and 2 carry the same number and differ only in the last argument, reliable or not,
      // so the two deliveries can be compared.
      a.client->RaiseEvent(1, NetTable{{"i", i}}, RaiseEventOptions{}, true);
      a.client->RaiseEvent(2, NetTable{{"i", i}}, RaiseEventOptions{}, false);
      return 0;
    });
    writer->value = i;
    // One frame a round spreads the messages over time, so jitter has a chance to overtake.
    sim.Step();
  }
  // Nothing arrives sooner than two link latencies.
  On(a, [&] { return a.client->RaiseEvent(3, NetValue(), RaiseEventOptions{}, true); });
  // Two links of 0.1 s make 0.2 s, so after 0.15 s even a reliable event cannot be there.
  sim.RunFor(0.15);
  EXPECT_TRUE(Filter(b.trace(), {"Event 3"}).empty());
  Run(1.0);
  auto reliable = Filter(b.trace(), {"Event 1 "});
  auto unreliable = Filter(b.trace(), {"Event 2 "});
  ASSERT_EQ(reliable.size(), 100u);
  // Checks order as well as number: reliable messages must arrive complete and in sequence despite
  // loss and jitter.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(reliable[i], "Event 1 from 1 {i:" + std::to_string(i) + "}");
  // Two links that each lose 30 % let 0.7 x 0.7 = 0.49 through, about 49 of 100. The limits lie
  // far on either side so that chance does not decide the test.
  EXPECT_LT(unreliable.size(), 95u);
  EXPECT_GT(unreliable.size(), 20u);
  // Streams: some lost, the rest in order, never an older value after a newer one.
  NetProbe* reader = ProbeWithView(b, 1001);
  ASSERT_NE(reader, nullptr);
  ASSERT_GT(reader->received.size(), 5u);
  EXPECT_LT(reader->received.size(), 30u);  // about 10 a second, minus loss
  // Repeats are allowed, since the value stays at 99 after the loop. An older value arriving late
  // would break the order.
  EXPECT_TRUE(std::is_sorted(reader->received.begin(), reader->received.end()));
  EXPECT_TRUE(writer->received.empty());  // the writer never reads its own stream
}

TEST_F(NetTest, OwnershipTransferMovesTheStreamWriter) {
  auto& a = Add("A");
  auto& b = Add("B");
  CreateRoom(a, "R");
  Join(b, "R");
  GameObject* go = On(a, [&] { return a.client->Instantiate("test_NetProbe", {}, Quat::identity); });
  go->GetComponent<NetProbe>()->value = 7;
  Run(0.5);
  NetProbe* onB = ProbeWithView(b, 1001);
  ASSERT_FALSE(onB->received.empty());
  EXPECT_EQ(onB->received.back(), 7);
  On(a, [&] { go->GetComponent<NetworkView>()->TransferOwnership(2); return 0; });
  // Checked without a step: the giver stops driving the object inside the call. The receiver takes
  // over once the message has reached it.
  EXPECT_FALSE(go->GetComponent<NetworkView>()->isMine());
  Run(0.3);
  EXPECT_TRUE(onB->view->isMine());
  onB->value = 42;
  Run(0.5);
  // This copy was the writer until now, so what it has received can only come from the new owner.
  NetProbe* onA = go->GetComponent<NetProbe>();
  ASSERT_FALSE(onA->received.empty());
  EXPECT_EQ(onA->received.back(), 42);
}

TEST_F(NetTest, SynchronisedClockAgreesAcrossMembersWithDifferentLocalClocks) {
  // Link faults are the in-process cloud's; over UDP they come from a proxy.
  if (OverUdp()) GTEST_SKIP() << "sets simulated link conditions (in process only)";
  // The two local clocks are 1284.75 s apart, so agreement to 0.05 s cannot come from the devices'
  // own time.
  auto& a = Add("A", 1234.5);
  auto& b = Add("B", -50.25);
  cloud.SetLinkConditions(*b.client, LinkConditions{0.08, 0.02, 0});
  CreateRoom(a, "R");
  Join(b, "R");
  // Gives both clients some seconds of exchange with the service before their estimates are
  // compared.
  Run(6.0);
  double ta = a.client->time(), tb = b.client->time();
  EXPECT_GT(ta, 100000.0);
  EXPECT_NEAR(ta, cloud.serverTime(), 0.05);
  EXPECT_NEAR(ta, tb, 0.05);
  // 0.08 s each way makes a round trip of at least 160 ms on b's link.
  EXPECT_GT(b.client->GetPing(), 100);
  // Sub-frame steps stay visible in double precision.
  double before = a.client->time();
  sim.Step(0.001);
  EXPECT_GT(a.client->time(), before);
}

TEST_F(NetTest, FriendStatusAndMasterClosingAConnection) {
  auto& a = Add("A");
  auto& b = Add("B");
  auto& c = Add("C");
  CreateRoom(a, "R");
  Join(b, "R");
  // c stays on the master server, which is where friends can be looked up. a is in a room, so its
  // own request below is refused.
  Connect(c);
  ASSERT_TRUE(c.client->FindFriends({"A", "nobody"}));
  Run(0.3);
  EXPECT_EQ(Filter(c.trace(), {"Friend"}), (std::vector<std::string>{"Friend A online R", "Friend nobody offline "}));
  EXPECT_FALSE(a.client->FindFriends({"B"}));  // only from the master server

  // Refused by the return value, before anything is sent; actor 1 stays.
  EXPECT_FALSE(b.client->CloseConnection(1));  // not the master
  ASSERT_TRUE(a.client->CloseConnection(2));
  Run(0.3);
  EXPECT_EQ(b.client->state(), ClientState::Disconnected);
  // The cause tells a member who was removed from one who left: b did not ask for this, while a's
  // own Disconnect() below gives the client's cause.
  EXPECT_EQ(Filter(b.trace(), {"Disconnected"}), std::vector<std::string>{"Disconnected DisconnectByServerLogic"});
  EXPECT_EQ(Filter(a.trace(), {"Left"}), std::vector<std::string>{"Left 2"});
  // A client's own disconnect has its own cause.
  a.client->Disconnect();
  Run(0.1);
  EXPECT_EQ(Filter(a.trace(), {"Disconnected"}), std::vector<std::string>{"Disconnected DisconnectByClientLogic"});
}

namespace {
// Stands in for a client, so the test can put bytes of its own on a link without the client's
// encoder in between.
class RawEndpoint : public NetworkEndpoint {
 public:
  void OnReceive(std::span<const uint8_t>) override { ++received; }
  int received = 0;
};
}  // namespace

TEST_F(NetTest, MalformedAndOversizeMessagesAreDroppedWithALogLine) {
  auto& a = Add("A");
  auto& b = Add("B");
  CreateRoom(a, "R");
  Join(b, "R");
  // A peer sending garbage to the service.
  RawEndpoint raw;
  uint32_t link = cloud.Open(raw);
  // The hello is well formed. The two messages after it are the ones to be dropped: a join request
  // cut off after one byte, and 100000 bytes in a single message.
  std::vector<uint8_t> hello;
  {
    Writer w(hello);
    w.U8(static_cast<uint8_t>(netcodec::C2S::Hello));
    w.Str("1.0");
    w.Str("");
    w.Str("evil");
  }
  cloud.Send(link, hello, true);
  cloud.Send(link, std::vector<uint8_t>{static_cast<uint8_t>(netcodec::C2S::JoinRoom), 0xff}, true);
  cloud.Send(link, std::vector<uint8_t>(100000, 1), true);
  Run(0.3);
  EXPECT_GE(cloud.stats().malformed, 2u);
  EXPECT_TRUE(cloud.log().ContainsSubstring("Oversize message"));
  // Garbage reaching a client: every prefix of a valid message and junk.
  std::vector<uint8_t> relay = {static_cast<uint8_t>(netcodec::S2C::Relay), 2, static_cast<uint8_t>(netcodec::C2S::Rpc), 0, 0, 0xff};
  // Handed straight to the client, past the link, so the bytes arrive exactly as written here.
  b.client->OnReceive(relay);
  b.client->OnReceive(std::vector<uint8_t>{static_cast<uint8_t>(netcodec::S2C::JoinedRoom)});
  b.client->OnReceive(std::vector<uint8_t>{250, 1, 2});
  Run(0.1);
  EXPECT_TRUE(b.device->log().ContainsSubstring("Malformed message"));
  // A message that cannot be read costs that message only, not the place in the room.
  EXPECT_TRUE(b.client->inRoom());
  cloud.Close(link);  // the raw endpoint goes before the service does
}

}  // namespace kelt_net_test

namespace kelt_net_test {

TEST_F(NetTest, PasswordsAreTheServicesAndRandomMatchmakingSkipsWhatTheFilterRefuses) {
  auto& a = Add("A");
  auto& b = Add("B");
  auto& c = Add("C");
  RoomOptions locked;
  locked.password = "s3cret";
  locked.customRoomProperties = NetTable{{"rPsw", "*"}, {"rMp", int32_t{0}}};
  locked.customRoomPropertiesForLobby = {"rPsw", "rMp"};
  CreateRoom(a, "Locked", locked);
  EXPECT_FALSE(a.client->room()->properties.Contains("s3cret"));
  Connect(b);
  b.client->JoinRoom("Locked", "S3cret");  // passwords are case-sensitive
  Run(0.3);
  b.client->JoinRandomRoom();  // the only room has a password
  Run(0.3);
  // By name the client learns that the password is wrong. Matchmaking passes over the locked room
  // as if there were none.
  EXPECT_EQ(Filter(b.trace(), {"JoinFailed", "JoinRandomFailed"}),
            (std::vector<std::string>{"JoinFailed " + std::to_string(int(NetError::WrongPassword)),
                                      "JoinRandomFailed " + std::to_string(int(NetError::NoMatchFound))}));
  // The earlier failures did not cost the connection, so the same client can try again at once.
  ASSERT_TRUE(b.client->JoinRoom("Locked", "s3cret"));
  ASSERT_TRUE(sim.RunUntil([&] { return b.client->inRoom(); }, 5));

  // Two open rooms: one with a ping limit the joiner reaches, one of another mode.
  auto& d = Add("D");
  auto& e = Add("E");
  RoomOptions fast, other;
  // Both keys are also listed for the lobby. The filter below works on these two.
  fast.customRoomProperties = NetTable{{"rGm", "TDM"}, {"rMp", int32_t{100}}};
  fast.customRoomPropertiesForLobby = {"rGm", "rMp"};
  other.customRoomProperties = NetTable{{"rGm", "FFA"}, {"rMp", int32_t{0}}};
  other.customRoomPropertiesForLobby = {"rGm", "rMp"};
  CreateRoom(d, "Fast", fast);
  CreateRoom(e, "Other", other);
  Connect(c);
  // A room must pass both parts. "Other" fails on the mode in either attempt, so the result
  // depends on the ping limit of "Fast" alone: 100 is not below 100 and is refused, 99 is below it
  // and gets in.
  MatchmakingFilter f;
  f.expectedProperties = NetTable{{"rGm", "TDM"}};
  f.pingLimitKey = "rMp";
  f.ping = 100;  // a limit of 100 refuses a ping of exactly 100
  c.client->JoinRandomRoom(f);
  Run(0.3);
  EXPECT_FALSE(c.client->inRoom());
  f.ping = 99;
  c.client->JoinRandomRoom(f);
  ASSERT_TRUE(sim.RunUntil([&] { return c.client->inRoom(); }, 5));
  EXPECT_EQ(c.client->room()->name, "Fast");
}

// Answers a token "<id>" with that id and refuses "bad".
struct TokenAuthenticator : ServiceAuthenticator {
  void Authenticate(const std::string& token, std::function<void(AuthAnswer)> done) override {
    // Answers before it returns, so the tests that use it have no waiting state to step through.
    done(token == "bad" ? AuthAnswer{false, {}, "unknown session", {}} : AuthAnswer{true, token, {}, {}});
  }
};

TEST_F(NetTest, UserIdsComeFromTheAuthenticatorAndARoomHoldsOneMemberPerIdAndNickname) {
  TokenAuthenticator auth;
  cloud.SetAuthenticator(&auth);
  auto& a = Add("Ann");
  auto& twin = Add("Twin");
  // Same name as the first device, which gives the clash of nicknames wanted here. The two also
  // share one trace, so the lines below are filtered by JoinFailed, which the first device never
  // logs.
  auto& guest = Add("Ann");
  auto& bad = Add("Bad");
  // The token is read when connecting, so it is set before CreateRoom() or Connect().
  a.client->settings().authToken = "Ann";
  twin.client->settings().authToken = "Ann";  // the same account on a second device
  bad.client->settings().authToken = "bad";
  RoomOptions o;
  // Asked for here so that the user id can also be read from the player's record in the room.
  o.publishUserId = true;
  CreateRoom(a, "R", o);
  EXPECT_EQ(a.client->userId(), "Ann");
  EXPECT_EQ(a.client->localPlayer()->userId, "Ann");
  Connect(guest);
  EXPECT_EQ(guest.client->userId(), "Ann#1");  // the service's own id for a guest
  guest.client->JoinRoom("R");                 // the nickname is taken in the room
  Connect(twin);
  twin.client->JoinRoom("R");                  // so is the user id
  Run(0.3);
  EXPECT_EQ(Filter(guest.trace(), {"JoinFailed"}),
            std::vector<std::string>{"JoinFailed " + std::to_string(int(NetError::MemberExists))});
  EXPECT_EQ(Filter(twin.trace(), {"JoinFailed"}),
            std::vector<std::string>{"JoinFailed " + std::to_string(int(NetError::MemberExists))});
  // Matchmaking keeps to the same rule: the only room already holds an Ann, so the guest stays
  // outside.
  guest.client->JoinRandomRoom();
  Run(0.3);
  EXPECT_FALSE(guest.client->inRoom());
  // A refused session never connects; a friend's name finds its user id
  // before a guest who took it as a nickname.
  bad.client->ConnectUsingSettings();
  Run(0.3);
  // Filtering for both lines shows that there was no moment of being connected before the refusal.
  EXPECT_EQ(Filter(bad.trace(), {"Disconnected", "ConnectedToMaster"}),
            std::vector<std::string>{"Disconnected InvalidAuthentication"});
  twin.client->FindFriends({"Ann"});
  Run(0.3);
  // The guest with nickname Ann is online but in no room. The R in the answer shows that it is
  // about the account with that user id.
  EXPECT_EQ(Filter(twin.trace(), {"Friend"}), std::vector<std::string>{"Friend Ann online R"});
}

}  // namespace kelt_net_test

/*
 * Gives the network tests their devices, a text trace per device and helpers that step virtual
 * time until a state is reached. Add() makes a device with a client and a Recorder. The Recorder's
 * callbacks and the NetProbe objects write into the same trace, so room events and object events
 * of one device stand in one order. SetUp() has to put the connector in place before the first
 * Add(), which picks the transport by it.
 */
#pragma once
// Several devices on one networking service, in virtual time. The service
// side is the in-process cloud, or with KELT_NET_SERVICE=udp the same cloud
// as a room server on a loopback socket that the devices reach through the
// UDP transport (CTest runs the suite both ways).

#include "platform/net/network.h"
#include "platform/net/network_cloud.h"
#include "platform/net/udp_transport.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace kelt_net_test {

using namespace Kelt;

// What each device saw, in order, keyed by device name.
inline std::map<std::string, std::vector<std::string>>& Traces() {
  // One map for the whole program, built on first use. It outlasts a single test, so
  // NetTest::SetUp() clears it.
  static std::map<std::string, std::vector<std::string>> t;
  return t;
}
// An unknown name creates an empty trace, so a misspelt device reads as silent and does not fail
// by itself.
inline std::vector<std::string>& TraceOf(const std::string& device) { return Traces()[device]; }
// Files the line under the current device. Test code that leads here has to run inside On().
inline void Note(const std::string& s) { TraceOf(Device::Current().name()).push_back(s); }

// A networked test object: notes its creation, the "Hit" calls it runs and
// the stream values it reads; as the controller it streams `value`.
class NetProbe : public Component, public NetworkObserved {
 public:
  int value = 0;
  std::vector<int> received;
  // Copied during Awake, as is the id, so that a test can show both were set before Awake ran and
  // not after.
  std::vector<NetValue> dataAtAwake;
  int idAtAwake = 0;
  KELT_FIELDS(NetProbe, value)

  void Awake() override {
    // The object must carry a NetworkView as well: the pointer is used on the next line.
    view = GetComponent<NetworkView>();
    idAtAwake = view->viewID;
    dataAtAwake = view->instantiationData();
    Note("Awake " + std::to_string(view->viewID));
    // Logs view id, arguments and sender, so a call with argument 1 on view 1001 by actor 1 reads
    // "Hit 1001 1 from 1".
    view->AddRpc("Hit", [this](NetArgs args, const NetMessageInfo& info) {
      std::string s = "Hit " + std::to_string(view->viewID);
      for (auto& a : args) s += " " + a.ToText();
      s += " from " + std::to_string(info.senderActor);
      Note(s);
    });
    view->AddObserved(*this, *this);
  }
  void OnNetworkSerialize(NetStream& stream, const NetMessageInfo&) override {
    // One method serves both directions, so reads must match the writes in order and type. A value
    // counts as received only when Receive() succeeds.
    if (stream.isWriting()) {
      stream.SendNext(value);
    } else {
      int v = 0;
      if (stream.Receive(v)) received.push_back(v);
    }
  }
  NetworkView* view = nullptr;
};

// Files lines under the name given at construction, so unlike Note() it does not depend on which
// device is current.
class Recorder : public NetworkListener {
 public:
  explicit Recorder(std::string device) : device_(std::move(device)) {}
  void N(const std::string& s) { TraceOf(device_).push_back(s); }
  void OnConnectedToMaster() override { N("ConnectedToMaster"); }
  void OnDisconnected(DisconnectCause c) override { N(std::string("Disconnected ") + ToString(c)); }
  void OnJoinedLobby() override { N("JoinedLobby"); }
  void OnRoomListUpdate(const std::vector<RoomInfo>& l) override {
    for (auto& r : l) N("RoomList " + r.name + (r.removedFromList ? " removed" : "") + " " + std::to_string(r.playerCount));
  }
  void OnCreatedRoom() override { N("CreatedRoom"); }
  void OnJoinedRoom() override {
    N("JoinedRoom");
    // Runs inside the callback, after the line is noted, so a test can act before the next room
    // message is handled.
    if (onJoined) onJoined();
  }
  void OnJoinRoomFailed(NetError c, const std::string&) override { N("JoinFailed " + std::to_string(int(c))); }
  void OnJoinRandomFailed(NetError c, const std::string&) override { N("JoinRandomFailed " + std::to_string(int(c))); }
  void OnLeftRoom() override { N("LeftRoom"); }
  void OnPlayerEnteredRoom(const NetPlayer& p) override { N("Entered " + std::to_string(p.actorNumber)); }
  void OnPlayerLeftRoom(const NetPlayer& p) override { N("Left " + std::to_string(p.actorNumber)); }
  void OnMasterClientSwitched(const NetPlayer& p) override { N("Master " + std::to_string(p.actorNumber)); }
  void OnRoomPropertiesUpdate(const NetTable& t) override { N("RoomProps " + NetValue(t).ToText()); }
  void OnPlayerPropertiesUpdate(const NetPlayer& p, const NetTable& t) override {
    N("PlayerProps " + std::to_string(p.actorNumber) + " " + NetValue(t).ToText());
  }
  void OnPropertiesWriteRefused(int target, const NetTable& t) override {
    N("Refused " + std::to_string(target) + " " + NetValue(t).ToText());
  }
  void OnFriendListUpdate(const std::vector<FriendInfo>& f) override {
    for (auto& x : f) N("Friend " + x.userId + " " + (x.isOnline ? "online" : "offline") + " " + x.roomName);
  }
  void OnEvent(const NetEvent& e) override {
    N("Event " + std::to_string(e.code) + " from " + std::to_string(e.senderActor) + " " + e.payload.ToText());
  }
  std::function<void()> onJoined;

 private:
  std::string device_;
};

// Only the exact value "udp" selects the socket. With the variable unset, or set to anything else,
// the cloud runs in process.
inline bool OverUdp() {
  const char* s = std::getenv("KELT_NET_SERVICE");
  return s && std::string(s) == "udp";
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Traces().clear();
    if (!OverUdp()) return;
    // Each step the server pumps, then the connector: a request sent in one
    // frame is answered in the frame after the next.
    UdpRoomServerSettings s;
    s.bindAddress = "127.0.0.1";
    server = std::make_unique<UdpRoomServer>(sim, cloud, s);
    ASSERT_TRUE(server->ok());
    // The port is known only once the server is up, so the server comes first.
    connector = std::make_unique<UdpConnector>("127.0.0.1", server->port());
    ASSERT_TRUE(connector->ok());
    sim.AddService(*connector);
  }
  void TearDown() override {
    if (HasFailure()) std::printf("simulation seed: %llu\n", static_cast<unsigned long long>(sim.seed()));
  }

  // Device and client are borrowed; only the recorder is owned here.
  struct Member {
    Device* device;
    NetworkClient* client;
    std::unique_ptr<Recorder> rec;
    std::vector<std::string>& trace() { return TraceOf(device->name()); }
  };

  Member& Add(const std::string& name, double clockOffset = 0.0) {
    DeviceOptions o;
    o.clockOffset = clockOffset;
    Device& d = sim.AddDevice(name, o);
    NetworkClient& c = connector ? connector->Attach(d) : cloud.Attach(d);
    c.SetNickName(name);
    auto rec = std::make_unique<Recorder>(name);
    c.AddListener(*rec);
    // Held by pointer so that the returned reference stays valid when later calls to Add() grow
    // the vector. Two members of one name share a trace.
    members.push_back(std::make_unique<Member>(Member{&d, &c, std::move(rec)}));
    return *members.back();
  }
  void Run(double seconds) { sim.RunFor(seconds); }
  void Connect(Member& m) {
    ASSERT_TRUE(m.client->ConnectUsingSettings());
    ASSERT_TRUE(sim.RunUntil([&] { return m.client->state() == ClientState::ConnectedToMaster; }, 5));
  }
  // Connects first, so it takes a member that is not connected yet. The same goes for Join().
  void CreateRoom(Member& m, const std::string& name, RoomOptions o = {}) {
    Connect(m);
    ASSERT_TRUE(m.client->CreateRoom(name, o));
    ASSERT_TRUE(sim.RunUntil([&] { return m.client->inRoom(); }, 5));
  }
  void Join(Member& m, const std::string& name) {
    Connect(m);
    ASSERT_TRUE(m.client->JoinRoom(name));
    ASSERT_TRUE(sim.RunUntil([&] { return m.client->inRoom(); }, 5));
  }
  // Runs fn with the member's device current (as game code would).
  template <class F>
  auto On(Member& m, F&& fn) {
    // The device is current only while fn runs; the result of fn is passed on.
    DeviceScope scope(*m.device);
    return fn();
  }
  NetProbe* ProbeWithView(Member& m, int viewId) {
    NetworkView* v = m.client->FindView(viewId);
    return v ? v->GetComponent<NetProbe>() : nullptr;
  }
 public:
  static std::vector<std::string> Filter(const std::vector<std::string>& t, const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (auto& s : t)
      for (auto& p : prefixes)
        if (s.rfind(p, 0) == 0) {
          out.push_back(s);
          break;
        }
    return out;
  }

 protected:

  std::vector<std::unique_ptr<Member>> members;  // outlives the devices
  Simulation sim{20240611};
  // Declared after the simulation and before the transport: the connector and server are destroyed
  // first, then the cloud, then the simulation they were built on.
  NetworkCloud cloud{sim};
  // Over UDP: the room server in front of the cloud and the devices' connector.
  std::unique_ptr<UdpRoomServer> server;
  std::unique_ptr<UdpConnector> connector;
};

}  // namespace kelt_net_test

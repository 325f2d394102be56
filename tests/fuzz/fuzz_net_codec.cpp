// The network codec and both of its readers, fed the same bytes: the codec's
// table and value decoders, the room service (as a message from a member in
// a room, through a link the fuzz target holds) and a client's dispatcher
// (as a message from the service). Each must drop what it cannot read, with
// a log line; none may crash, hang or misbehave under the sanitizers.
//
// The seeds are real traffic: two clients on the in-process service create
// and join a room, write properties, raise events and read the lobby, while
// a tap between them and the service records every message both ways.
#include "fuzz.h"

#include <memory>

#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/simulation.h"
#include "platform/net/network.h"
#include "platform/net/network_cloud.h"
#include "platform/net/network_codec.h"

using namespace Kelt;

namespace {

using Messages = std::vector<std::vector<uint8_t>>;

// Forwards a client's traffic to the service, keeping a copy of each message
// while `recording`.
class Tap final : public NetworkConnector {
 public:
  explicit Tap(NetworkConnector& to) : to_(to) {}
  uint32_t Open(NetworkEndpoint& endpoint) override {
    ends_.push_back(std::make_unique<End>(endpoint, *this));
    return to_.Open(*ends_.back());
  }
  void Send(uint32_t link, std::span<const uint8_t> m, bool reliable) override {
    if (recording) up.emplace_back(m.begin(), m.end());
    to_.Send(link, m, reliable);
  }
  void Close(uint32_t link) override { to_.Close(link); }
  Messages up, down;
  bool recording = true;

 private:
  struct End final : NetworkEndpoint {
    End(NetworkEndpoint& e, Tap& t) : client(e), tap(t) {}
    void OnReceive(std::span<const uint8_t> m) override {
      if (tap.recording) tap.down.emplace_back(m.begin(), m.end());
      client.OnReceive(m);
    }
    NetworkEndpoint& client;
    Tap& tap;
  };
  NetworkConnector& to_;
  std::vector<std::unique_ptr<End>> ends_;
};

class Sink final : public NetworkEndpoint {
 public:
  void OnReceive(std::span<const uint8_t>) override {}
};

// A room with an honest member, a link the fuzz input is sent through (in
// the same room), and a client whose dispatcher reads the input directly.
struct World {
  Simulation sim{5};
  // Before the service, so its links' endpoints outlive it.
  Tap tap{cloud};
  Sink sink;
  NetworkCloud cloud{sim};
  Device& host = sim.AddDevice("host");
  Device& reader = sim.AddDevice("reader");
  NetworkClient& hostClient = cloud.Attach(host);
  NetworkClient& readerClient = cloud.Attach(reader);
  uint32_t link = 0;
  std::vector<uint8_t> join;  // the fuzz link's request to join the room

  void EnsureReaderInRoom() {
    if (readerClient.inRoom()) return;
    DeviceScope s(reader);
    if (readerClient.state() == ClientState::Disconnected) readerClient.ConnectUsingSettings();
    sim.RunUntil([&] { return readerClient.state() == ClientState::ConnectedToMaster || readerClient.inRoom(); }, 2);
    if (!readerClient.inRoom()) readerClient.JoinRoom("R");
    sim.RunUntil([&] { return readerClient.inRoom(); }, 2);
  }

  ~World() {
    hostClient.SetConnector(nullptr);
    readerClient.SetConnector(nullptr);
  }

  World() {
    hostClient.SetConnector(&tap);
    readerClient.SetConnector(&tap);
    hostClient.SetNickName("host");
    readerClient.SetNickName("reader");
    hostClient.ConnectUsingSettings();
    readerClient.ConnectUsingSettings();
    sim.RunUntil([&] { return readerClient.state() == ClientState::ConnectedToMaster; }, 5);
    {
      DeviceScope s(reader);
      readerClient.JoinLobby();
    }
    {
      DeviceScope s(host);
      RoomOptions o;
      o.customRoomProperties = NetTable{{"rGm", "TDM"}, {"rTr", 600}, {"scores", NetTable{{"Team1", 3}}}};
      o.customRoomPropertiesForLobby = {"rGm"};
      o.masterOnlyKeys = {"rTr"};
      hostClient.CreateRoom("R", o);
    }
    sim.RunUntil([&] { return hostClient.inRoom(); }, 5);
    sim.RunFor(1.5);  // the lobby sees the room
    {
      DeviceScope s(reader);
      readerClient.JoinRoom("R");
    }
    sim.RunUntil([&] { return readerClient.inRoom(); }, 5);
    {
      DeviceScope s(host);
      hostClient.SetRoomProperties(NetTable{{"rTr", 300}, {"list", std::vector<int32_t>{1, 2, 3}}});
      hostClient.SetLocalPlayerProperties(NetTable{{"Team", "Team1"}, {"Kills", 2}, {"pos", Vector3(1, 2, 3)}});
      NetTable expected{{"Kills", 2}};
      hostClient.SetPlayerProperties(hostClient.localPlayer()->actorNumber, NetTable{{"Kills", 3}}, &expected);
      RaiseEventOptions all;
      hostClient.RaiseEvent(106, NetValue(NetTable{{"k", "a"}, {"q", Quaternion(1, 0, 0, 0)}}), all, true);
      hostClient.FindFriends({"reader", "nobody"});
    }
    sim.RunFor(0.5);
    tap.recording = false;
    // The fuzz link: introduced, and in the room as a member.
    link = cloud.Open(sink);
    for (auto& m : tap.up)
      if (!m.empty() && (m[0] == static_cast<uint8_t>(netcodec::C2S::Hello))) {
        cloud.Send(link, m, true);
        break;
      }
    netcodec::Writer w(join);
    w.U8(static_cast<uint8_t>(netcodec::C2S::JoinRoom));
    w.Str("R");
    w.Str("fuzz");
    w.Str("");  // no password
    cloud.Send(link, join, true);
    sim.RunFor(0.2);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  {
    netcodec::Reader r(in);
    r.Table();
    netcodec::Reader v(in);
    v.Value();
  }
  World& w = TheWorld();
  // Earlier inputs may have taken either reader out of the room: back in.
  w.cloud.Send(w.link, w.join, true);
  w.EnsureReaderInRoom();
  w.cloud.Send(w.link, in, true);
  w.readerClient.OnReceive(in);
  // Past the link's latency: the service reads the input, and what it sends
  // reaches the members.
  for (int i = 0; i < 5; ++i) w.sim.Step();
  w.cloud.log().Clear();
  w.host.log().Clear();
  w.reader.log().Clear();
  return 0;
}

namespace kelt_fuzz {

std::vector<std::vector<uint8_t>> Seeds() {
  World& w = TheWorld();
  Messages all = w.tap.up;
  all.insert(all.end(), w.tap.down.begin(), w.tap.down.end());
  return all;
}

std::vector<std::vector<uint8_t>> Dictionary() {
  std::vector<std::vector<uint8_t>> out;
  for (uint8_t t = 0; t <= 15; ++t) out.push_back({t});  // value types
  out.push_back({0xff, 0xff, 0xff, 0xff, 0x0f});           // a huge count
  out.push_back({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});  // an endless varint
  out.push_back({13, 1, 1, 'a', 13, 1, 1, 'b', 13});      // nested tables
  return out;
}

}  // namespace kelt_fuzz

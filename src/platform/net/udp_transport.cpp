/*
 * Turns ENet events into calls on client endpoints or the cloud, and their messages into ENet
 * packets. On the client side each peer carries a link id that is looked up in the link map; a
 * link holds its sends back until ENet reports the connection, and its entry stays until ENet
 * reports the disconnect. On the server side each connected peer has an endpoint through which the
 * cloud answers. Both sides handle events in ServiceHost, so callbacks run inside Pump() on the
 * caller's thread. Apart from the one-time library start nothing here locks, so calls on one
 * object must not overlap.
 */
#include "platform/net/udp_transport.h"

#include "platform/engine/log.h"
#include "platform/net/network_cloud.h"
#include "platform/net/network_codec.h"

#include <enet/enet.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace Kelt {

namespace {

// ENet keeps order only within a channel, so a second channel would let messages overtake one
// another. Both ends take the count from here.
constexpr size_t kChannels = 1;
constexpr uint8_t kChannel = 0;
// Peers that stay silent this long (retries included) are lost; ENet pings
// an idle link twice a second, so only a dead peer stays silent.
constexpr uint32_t kTimeoutLimit = 32, kTimeoutMinMs = 3000, kTimeoutMaxMs = 10000, kTimeoutFloorMs = 100;
// Events handled per pump at most, so a flood cannot hold the caller.
constexpr int kMaxEventsPerPump = 20000;

// The first caller starts the library, and concurrent callers wait for it. The result is kept, so
// a failed start is not tried again.
bool InitEnet() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = enet_initialize() == 0; });
  return ok;
}

// Full rate for unreliable traffic whatever the round trips do, and a
// peer's loss noticed within seconds.
void ConfigurePeer(ENetPeer* peer, uint32_t timeoutMs = kTimeoutMaxMs) {
  // A deceleration of 0 means the throttle never lowers the share of unreliable packets that are
  // sent.
  enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
  // The floor also keeps 0 away from ENet, which reads it as "use the default". The lower bound
  // may not exceed the upper: 10000 gives 3000 and 10000, while 50 is raised to 100 and gives 100
  // and 100.
  timeoutMs = std::max(timeoutMs, kTimeoutFloorMs);
  enet_peer_timeout(peer, kTimeoutLimit, std::min(kTimeoutMinMs, timeoutMs), timeoutMs);
}

// ENet copies the bytes, so the caller's buffer may go as soon as this returns. The counters move
// only when ENet has accepted the packet.
bool SendPacket(ENetPeer* peer, std::span<const uint8_t> message, bool reliable, UdpTransportStats& stats) {
  ENetPacket* p = enet_packet_create(message.data(), message.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (!p) return false;
  // ENet owns the packet only after a successful send; on failure it is still ours and would leak
  // if not destroyed here.
  if (enet_peer_send(peer, kChannel, p) < 0) {
    enet_packet_destroy(p);
    return false;
  }
  stats.messagesSent++;
  stats.bytesSent += message.size();
  return true;
}

bool ResolveInto(ENetAddress& a, const std::string& host, uint16_t port) {
  a.port = port;
  if (host.empty() || host == "0.0.0.0") {
    a.host = ENET_HOST_ANY;
    return true;
  }
  return enet_address_set_host(&a, host.c_str()) == 0;
}

// The peer stores the link's id, not a pointer to the link, so a tag left on a reused peer finds
// no entry instead of dangling. 0 means no link.
void* LinkTag(uint32_t link) { return reinterpret_cast<void*>(static_cast<uintptr_t>(link)); }
uint32_t TagLink(const ENetPeer* peer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(peer->data)); }

// Handles the events of one pump: the first waits up to waitMs.
template <class F>
void ServiceHost(ENetHost* host, uint32_t waitMs, F&& handle) {
  if (!host) return;
  ENetEvent ev;
  int n = 0;
  // Only this first call waits; the later ones use 0 and drain what is already there. An error
  // (negative) ends the loop like an empty queue, and events beyond the limit stay in ENet for the
  // next pump.
  int r = enet_host_service(host, &ev, waitMs);
  while (r > 0) {
    handle(ev);
    if (++n >= kMaxEventsPerPump) break;
    r = enet_host_service(host, &ev, 0);
  }
  // What the handlers queued goes out now, not at the next pump.
  enet_host_flush(host);
}

}  // namespace

// Splits at the last colon, so a host may itself contain colons: "a:b:7000" gives host "a:b" and
// port 7000. An empty host or an empty port is refused.
std::optional<HostPort> ParseHostPort(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return std::nullopt;
  unsigned port = 0;
  std::string_view digits = text.substr(colon + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The whole rest must be digits: "7000x" stops early at the x and is refused, and 70000 is
  // refused by the range check before the cast to 16 bits could wrap it.
  if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
  return HostPort{std::string(text.substr(0, colon)), static_cast<uint16_t>(port)};
}

// --- client side ---------------------------------------------------------------

struct UdpConnector::Impl {
  // Closing a link only clears its endpoint. The entry remains, and counts in linkCount(), until
  // the disconnect event, because ENet still uses the peer to send what is queued.
  struct Link {
    ENetPeer* peer = nullptr;
    NetworkEndpoint* endpoint = nullptr;  // null once the client closed the link
    bool connected = false;
    std::vector<std::pair<std::vector<uint8_t>, bool>> waiting;  // sent before the connection was up
  };
  ENetHost* host = nullptr;
  ENetAddress server{};
  bool resolved = false;
  uint32_t nextLink = 1;
  std::map<uint32_t, Link> links;
  UdpTransportStats stats;
  bool paced = false;
  uint32_t connectTimeoutMs = 5000;  // links to other servers
  std::optional<std::chrono::steady_clock::time_point> start;  // of a paced simulation
  double startSim = 0;

  Link* Find(uint32_t id) {
    auto it = links.find(id);
    return it == links.end() ? nullptr : &it->second;
  }

  uint32_t Add(ENetPeer* peer, NetworkEndpoint& endpoint) {
    if (!peer) return 0;  // every link in use
    uint32_t id = nextLink++;
    // Skips 0 when the counter wraps, since callers read 0 as "no link".
    if (id == 0) id = nextLink++;
    peer->data = LinkTag(id);
    Link& l = links[id];
    l.peer = peer;
    l.endpoint = &endpoint;
    return id;
  }

  void Handle(ENetEvent& ev) {
    uint32_t id = ev.peer ? TagLink(ev.peer) : 0;
    Link* l = id ? Find(id) : nullptr;
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT:
        if (!l) {
          // Somebody connecting to a client's socket: not a room server we asked for.
          enet_peer_reset(ev.peer);
          return;
        }
        // Messages that waited go out in the order they were sent, before any later Send() can
        // reach the peer directly. ConfigurePeer also replaces the connect time-out with the one
        // for a running link.
        l->connected = true;
        ConfigurePeer(l->peer);
        for (auto& [bytes, reliable] : l->waiting) SendPacket(l->peer, bytes, reliable, stats);
        l->waiting.clear();
        // The client closed the link while it was still connecting; the disconnect waits until the
        // messages just queued are out.
        if (!l->endpoint) enet_peer_disconnect_later(l->peer, 0);
        break;
      case ENET_EVENT_TYPE_RECEIVE:
        if (l && l->endpoint) {
          stats.messagesReceived++;
          stats.bytesReceived += ev.packet->dataLength;
          l->endpoint->OnReceive(std::span<const uint8_t>(ev.packet->data, ev.packet->dataLength));
        }
        // A received packet belongs to the receiver, so it is destroyed even when the link is
        // unknown or closed. The endpoint sees the bytes only during OnReceive.
        enet_packet_destroy(ev.packet);
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        if (!l) return;
        if (l->endpoint) {
          // A link that was up reports ServerTimeout, one that never came up ExceptionOnConnect.
          // The notice is encoded like a server message, so the client takes it in by its normal
          // receive path.
          auto cause = l->connected ? DisconnectCause::ServerTimeout : DisconnectCause::ExceptionOnConnect;
          std::vector<uint8_t> msg;
          netcodec::Writer w(msg);
          w.U8(static_cast<uint8_t>(netcodec::S2C::Disconnected));
          w.U8(static_cast<uint8_t>(cause));
          l->endpoint->OnReceive(msg);
        }
        // Erased by id after the callback, which may itself have opened or closed links; the map
        // keeps the other entries in place.
        links.erase(id);
        break;
      case ENET_EVENT_TYPE_NONE: break;
    }
  }
};

UdpConnector::UdpConnector(const std::string& host, uint16_t port, size_t maxLinks) : impl_(std::make_unique<Impl>()) {
  if (!InitEnet()) {
    Debug::LogError("UDP transport: the socket library did not start");
    return;
  }
  impl_->resolved = !host.empty() && ResolveInto(impl_->server, host, port) && port != 0;
  if (!impl_->resolved) Debug::LogError("UDP transport: cannot resolve the room server " + host + ":" + std::to_string(port));
  // The socket is opened even when the default server did not resolve: ok() is then false and
  // Open() returns 0, but OpenAt() needs only the socket.
  impl_->host = enet_host_create(nullptr, maxLinks, kChannels, 0, 0);
  if (!impl_->host) Debug::LogError("UDP transport: cannot open a socket");
}

UdpConnector::~UdpConnector() {
  for (auto& [id, l] : impl_->links) {
    // Clients that outlive the connector must not reach it any more.
    if (l.endpoint) l.endpoint->OnConnectorGone(*this);
    // Tells the server at once and raises no further event. It must come before the host is
    // destroyed, which frees the peers.
    enet_peer_disconnect_now(l.peer, 0);
  }
  if (impl_->host) enet_host_destroy(impl_->host);
}

bool UdpConnector::ok() const { return impl_->host && impl_->resolved; }

NetworkClient& UdpConnector::Attach(Device& device) {
  NetworkClient& c = NetworkClient::Of(device);
  c.SetConnector(this);
  return c;
}

void UdpConnector::Pump(uint32_t waitMs) {
  ServiceHost(impl_->host, waitMs, [&](ENetEvent& ev) { impl_->Handle(ev); });
}

size_t UdpConnector::linkCount() const { return impl_->links.size(); }
const UdpTransportStats& UdpConnector::stats() const { return impl_->stats; }

uint32_t UdpConnector::Open(NetworkEndpoint& endpoint) {
  if (!ok()) return 0;
  ENetPeer* peer = enet_host_connect(impl_->host, &impl_->server, kChannels, 0);
  return impl_->Add(peer, endpoint);
}

uint32_t UdpConnector::OpenAt(NetworkEndpoint& endpoint, std::string_view address) {
  if (!impl_->host) return 0;
  auto at = ParseHostPort(address);
  ENetAddress a{};
  // ENET_HOST_ANY names no particular server, so it is refused as a target although ResolveInto
  // accepts it.
  if (!at || at->host.empty() || !ResolveInto(a, at->host, at->port) || a.host == ENET_HOST_ANY) {
    Debug::LogWarning("UDP transport: cannot resolve the room server " + std::string(address));
    return 0;
  }
  ENetPeer* peer = enet_host_connect(impl_->host, &a, kChannels, 0);
  // A server that is not there is given up on within the connect time-out.
  if (peer) enet_peer_timeout(peer, kTimeoutLimit, std::min(kTimeoutMinMs, impl_->connectTimeoutMs), impl_->connectTimeoutMs);
  return impl_->Add(peer, endpoint);
}

// Applies to later OpenAt() calls; links already connecting keep the time-out they were given.
void UdpConnector::SetConnectTimeout(uint32_t ms) { impl_->connectTimeoutMs = std::max(ms, kTimeoutFloorMs); }

void UdpConnector::Send(uint32_t link, std::span<const uint8_t> message, bool reliable) {
  Impl::Link* l = impl_->Find(link);
  if (!l || !l->endpoint) return;
  if (!l->connected) {
    // The span is only borrowed for this call, so the bytes are copied. They enter the statistics
    // when they are really sent.
    l->waiting.emplace_back(std::vector<uint8_t>(message.begin(), message.end()), reliable);
    return;
  }
  SendPacket(l->peer, message, reliable, impl_->stats);
}

void UdpConnector::Close(uint32_t link) {
  Impl::Link* l = impl_->Find(link);
  if (!l || !l->endpoint) return;
  l->endpoint = nullptr;
  // Still connecting: the waiting messages go out on connect, then it disconnects.
  if (l->connected) enet_peer_disconnect_later(l->peer, 0);
}

void UdpConnector::SetPaced(bool paced) { impl_->paced = paced; }

void UdpConnector::Advance(double now) {
  if (!impl_->paced) return Pump(0);
  using Clock = std::chrono::steady_clock;
  if (!impl_->start) {
    impl_->start = Clock::now();
    impl_->startSim = now;
  }
  // Wall-clock time at which the simulation time is due: with a first Advance at 2.0, a call with
  // 2.5 is due half a second after that first call.
  const auto due = *impl_->start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(now - impl_->startSim));
  // Pump() returns early when something arrives, hence the loop. It runs at least once, so a
  // simulation that lags behind still pumps, without waiting. A remainder below one millisecond
  // truncates to 0 and is spent polling.
  do {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    Pump(left > 0 ? static_cast<uint32_t>(left) : 0);
  } while (Clock::now() < due);
}

// --- server side ---------------------------------------------------------------

namespace {

// One connected client as the cloud sees it: what the cloud sends the
// endpoint goes out to the client's peer.
struct PeerEndpoint final : NetworkEndpoint {
  ENetPeer* peer = nullptr;
  uint32_t link = 0;
  UdpTransportStats* stats = nullptr;
  // A message that arrives without a delivery mode is sent reliably.
  void OnReceive(std::span<const uint8_t> message) override { OnServiceMessage(message, true); }
  void OnServiceMessage(std::span<const uint8_t> message, bool reliable) override {
    SendPacket(peer, message, reliable, *stats);
  }
};

}  // namespace

struct UdpRoomServer::Impl {
  // Held by reference: the simulation and the cloud must outlive the server, whose destructor
  // still closes links in the cloud.
  Simulation& sim;
  NetworkCloud& cloud;
  uint32_t peerTimeoutMs = kTimeoutMaxMs;
  ENetHost* host = nullptr;
  uint16_t port = 0;
  std::map<ENetPeer*, std::unique_ptr<PeerEndpoint>> peers;
  UdpTransportStats stats;

  Impl(Simulation& s, NetworkCloud& c) : sim(s), cloud(c) {}

  void Handle(ENetEvent& ev) {
    auto it = peers.find(ev.peer);
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        ConfigurePeer(ev.peer, peerTimeoutMs);
        auto p = std::make_unique<PeerEndpoint>();
        p->peer = ev.peer;
        p->stats = &stats;
        // Peer and statistics are set first, so the endpoint can already send if the cloud answers
        // during Open(). The cloud gets a reference, which stays valid because moving the
        // unique_ptr does not move the endpoint.
        p->link = cloud.Open(*p);
        peers[ev.peer] = std::move(p);
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE:
        if (it != peers.end()) {
          stats.messagesReceived++;
          stats.bytesReceived += ev.packet->dataLength;
          cloud.Send(it->second->link, std::span<const uint8_t>(ev.packet->data, ev.packet->dataLength),
                     (ev.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0);
        }
        enet_packet_destroy(ev.packet);
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        // The client's session ends once the cloud has handled what it sent.
        if (it != peers.end()) {
          // Closed before the erase, while the endpoint the cloud refers to still exists.
          cloud.Close(it->second->link);
          peers.erase(it);
        }
        break;
      case ENET_EVENT_TYPE_NONE: break;
    }
  }
};

UdpRoomServer::UdpRoomServer(Simulation& sim, NetworkCloud& cloud, const UdpRoomServerSettings& settings)
    : impl_(std::make_unique<Impl>(sim, cloud)) {
  impl_->peerTimeoutMs = settings.peerTimeoutMs;
  // The socket is the link: no simulated delay or loss on top of it.
  cloud.SetDefaultLinkConditions(LinkConditions{0.0, 0.0, 0.0});
  if (!InitEnet()) {
    Debug::LogError("Room server: the socket library did not start");
    return;
  }
  ENetAddress a{};
  if (!ResolveInto(a, settings.bindAddress, settings.port)) {
    Debug::LogError("Room server: cannot resolve the bind address " + settings.bindAddress);
    return;
  }
  // Keeps the count between 1 and ENet's peer limit: 0 becomes 1, and 5000 becomes 4095.
  size_t clients = std::min<size_t>(std::max<size_t>(settings.maxClients, 1), ENET_PROTOCOL_MAXIMUM_PEER_ID);
  impl_->host = enet_host_create(&a, clients, kChannels, 0, 0);
  if (!impl_->host) {
    Debug::LogError("Room server: cannot bind " + settings.bindAddress + ":" + std::to_string(settings.port));
    return;
  }
  // Larger messages are refused by the transport before they are assembled.
  impl_->host->maximumPacketSize = settings.maxMessageBytes;
  ENetAddress bound{};
  // Reads the port back from the socket, since with a requested port of 0 the system has chosen
  // one.
  if (enet_socket_get_address(impl_->host->socket, &bound) == 0) impl_->port = bound.port;
  // Reached only with a bound socket; after an earlier return the server is not ok() and the
  // simulation does not advance it.
  sim.AddService(*this);
}

UdpRoomServer::~UdpRoomServer() {
  for (auto& [peer, p] : impl_->peers) {
    impl_->cloud.Close(p->link);
    enet_peer_disconnect_now(peer, 0);
  }
  if (impl_->host) enet_host_destroy(impl_->host);
}

bool UdpRoomServer::ok() const { return impl_->host != nullptr; }
uint16_t UdpRoomServer::port() const { return impl_->port; }
size_t UdpRoomServer::clientCount() const { return impl_->peers.size(); }
const UdpTransportStats& UdpRoomServer::stats() const { return impl_->stats; }

void UdpRoomServer::Pump(uint32_t waitMs) {
  if (!impl_->host) return;
  ServiceHost(impl_->host, waitMs, [&](ENetEvent& ev) { impl_->Handle(ev); });
  // Arrivals are handed over first, so the cloud can act on them in this same step. Its answers
  // are queued after ServiceHost has flushed, so a second flush is needed to send them now.
  impl_->cloud.Advance(impl_->sim.now());
  enet_host_flush(impl_->host);
}

void UdpRoomServer::Advance(double) { Pump(0); }

}  // namespace Kelt

#pragma once
// The room service over UDP. UdpConnector is the clients' side: it carries
// the encoded messages of one or more NetworkClients to a room server, one
// connection per client link. UdpRoomServer is the server's side: it puts
// an in-process NetworkCloud behind a socket, so a room server keeps
// exactly the in-process service's rules; the socket is the link, so the
// cloud's own simulated latency is off.
//
// Every message travels on one channel: reliable ones reliably and in
// order, unreliable ones sequenced among them (never ahead of an earlier
// reliable message, and one older than a message already delivered is
// dropped), which keeps the delivery order network.h states. The
// transport's own congestion throttle is off: dropping unreliable traffic
// is the game's send rate's business, not a guess from round-trip noise.
// Nothing blocks unless asked to: Pump() sends what is queued and hands on
// what has arrived.

#include "platform/engine/simulation.h"
#include "platform/net/network.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Kelt {

class NetworkCloud;

struct HostPort {
  std::string host;
  uint16_t port = 0;
};
// "host:port" with a port of 1..65535; nullopt when malformed.
std::optional<HostPort> ParseHostPort(std::string_view text);

struct UdpTransportStats {
  uint64_t messagesSent = 0, bytesSent = 0, messagesReceived = 0, bytesReceived = 0;
};

class UdpConnector final : public NetworkConnector, public SimulationService {
 public:
  // Links go to the room server at host:port, at most maxLinks at once.
  UdpConnector(const std::string& host, uint16_t port, size_t maxLinks = 64);
  ~UdpConnector() override;

  // The socket is open and the server's address resolved.
  bool ok() const;
  // Wires a device's client to this connector.
  NetworkClient& Attach(Device& device);
  // Sends what is queued and delivers what has arrived; a link that is lost
  // (or never connects) reaches its client as a Disconnected. waitMs: how
  // long to wait for the first arrival (0: not at all).
  void Pump(uint32_t waitMs = 0);
  size_t linkCount() const;
  const UdpTransportStats& stats() const;

  // NetworkConnector: messages sent before the connection is up wait for it.
  uint32_t Open(NetworkEndpoint& endpoint) override;
  // A link to another room server ("host:port" its rooms are listed
  // with), on the same socket; one that does not answer is reported lost
  // after the connect time-out (5 s unless set).
  uint32_t OpenAt(NetworkEndpoint& endpoint, std::string_view address) override;
  void SetConnectTimeout(uint32_t ms);
  void Send(uint32_t link, std::span<const uint8_t> message, bool reliable) override;
  // The link's queued messages still go out; then it disconnects.
  void Close(uint32_t link) override;
  // Paced: Advance waits on the socket until the wall clock has caught up
  // with the simulation (its first Advance is the start), so a simulation
  // of devices that talks to a room server elsewhere runs in real time.
  void SetPaced(bool paced);
  // SimulationService: pumps (without waiting, unless paced).
  void Advance(double now) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

struct UdpRoomServerSettings {
  std::string bindAddress = "0.0.0.0";
  uint16_t port = 0;         // 0: a free port the system picks (see port())
  size_t maxClients = 4000;  // the transport allows at most 4095
  size_t maxMessageBytes = 64 * 1024;
  uint32_t peerTimeoutMs = 10000;  // a client silent this long (its retries included) is lost; >= 100
};

class UdpRoomServer final : public SimulationService {
 public:
  // Serves `cloud` on the socket and adds itself to `sim` (the simulation
  // that advances the cloud).
  UdpRoomServer(Simulation& sim, NetworkCloud& cloud, const UdpRoomServerSettings& settings = {});
  ~UdpRoomServer() override;

  // The socket is bound.
  bool ok() const;
  uint16_t port() const;
  size_t clientCount() const;
  const UdpTransportStats& stats() const;
  // Hands what has arrived to the cloud, advances it to the simulation's
  // time and sends its answers. waitMs: how long to wait for the first
  // arrival (0: not at all).
  void Pump(uint32_t waitMs = 0);
  void Advance(double now) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace Kelt

#pragma once
// The room networking service, in process: one NetworkCloud per simulation
// serves every device's NetworkClient over simulated links.
//
// Each link has a latency, a jitter and a loss rate, drawn from a generator
// seeded by the simulation's seed, so a run is repeatable. Loss hits
// unreliable messages only; reliable ones arrive once. Every link delivers
// in send order (jitter spreads messages out but never reorders them).
// Messages are the encoded bytes a socket transport would carry; a
// malformed or oversize message is dropped with a log line (at most one a
// second per sender, with a count of the rest).

#include "platform/net/authenticator.h"
#include "platform/net/network.h"
#include "platform/engine/log.h"
#include "platform/engine/simulation.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kelt {

struct LinkConditions {
  double latency = 0.03;  // seconds, one way
  double jitter = 0.0;    // seconds, extra delay drawn uniformly from [0, jitter]
  double loss = 0.0;      // probability an unreliable message is lost, each way
};

struct NetworkCloudSettings {
  std::string defaultRegion = "eu";
  // A room server hosts one region: a client asking for another is refused
  // (InvalidRegion). In process, every region is served.
  bool onlyDefaultRegion = false;
  // The synchronised clock reads simulation time plus this: large, so that
  // code keeping it in single precision shows its error.
  double serverTimeBase = 100000.0;
  // The largest message the service accepts, and the largest it sends: a
  // message it would relay must leave room for the relay header.
  size_t maxMessageBytes = 64 * 1024;
  int maxRoomPlayers = 32;
  double roomListInterval = 1.0;  // seconds between lobby room-list updates

  // What one room may hold, generous against what the game writes (a few
  // dozen short keys per table). A write beyond is refused: the writer gets
  // the refusal report, the service's log a line.
  size_t maxKeysPerTable = 512;      // the room's table, and each member's
  size_t maxKeyBytes = 256;
  size_t maxValueBytes = 16 * 1024;  // one value, encoded
  // The room's and its members' tables, names and key lists, encoded: a
  // late joiner receives all of it in one message (kept within
  // maxMessageBytes whatever this says).
  size_t maxRoomStateBytes = 60 * 1024;
  size_t maxLobbyBytes = 2 * 1024;      // the part of a room's table the lobby shows
  size_t maxBufferedBytes = 8 << 20;    // buffered calls and objects replayed to joiners
  size_t maxNameBytes = 128;            // room names, nick names, user ids
  size_t maxListedKeys = 64;            // keys listed in the lobby, and master-only keys
  size_t maxFriendQueries = 200;        // user ids in one friend-list request
};

// What the service shows a room directory (room_directory.h): its listed
// rooms and its connected users.
struct ListedRoom {
  std::string appKey;  // "version|region": the lobby that lists it
  RoomInfo info;       // the lobby-visible keys only
};
struct OnlineUser {
  std::string userId, appKey;
  std::string room;  // empty while not in a room
};

// A hosted room as the server sees it, for watchers on the server (the
// match results it reports). A copy of every table: read it a few times a
// second, not every step.
struct HostedMember {
  int actor = 0;
  std::string userId, accountId;  // accountId: empty for a guest
  double joinedAt = 0;            // service time (serverTime())
  NetTable props;
};
struct HostedRoom {
  std::string appKey, name;
  NetTable props;
  std::vector<HostedMember> members;
};

class NetworkCloud final : public SimulationService, public NetworkConnector {
 public:
  // Adds itself to the simulation.
  explicit NetworkCloud(Simulation& sim, NetworkCloudSettings settings = {});
  ~NetworkCloud() override;

  // Wires a device's client to this service.
  NetworkClient& Attach(Device& device);
  // Asked for every client that connects with a token; it must outlive the
  // service. None (the default): every client connects as a guest.
  void SetAuthenticator(ServiceAuthenticator* authenticator);

  void SetDefaultLinkConditions(const LinkConditions& c);
  void SetLinkConditions(const NetworkClient& client, const LinkConditions& c);

  double serverTime() const;
  size_t roomCount() const;
  size_t connectedCount() const;
  // Rooms in the order they were created.
  std::vector<ListedRoom> ListedRooms() const;
  std::vector<OnlineUser> OnlineUsers() const;
  // Every room (listed or not), in no particular order.
  std::vector<HostedRoom> HostedRooms() const;

  // What other room servers host, from the shared directory (a room server
  // feeds it in with each heartbeat). Lobbies of `appKey` list these rooms
  // after this server's own (a name this server uses itself is skipped);
  // each carries its server's address, and joining one means connecting
  // there. Replaces the previous set; lobbies get the changes.
  void SetRemoteRooms(const std::string& appKey, std::vector<RoomInfo> rooms);
  // Users online on other servers, by user id (room: empty while in none;
  // appKey "version|region"). Friend queries that find no user here answer
  // from this. Replaces the previous set.
  void SetRemotePresence(std::vector<OnlineUser> users);
  // User ids friend queries asked for since the last call that no client of
  // this server is (at most 10,000): the ones to look up in the directory.
  std::vector<std::string> TakeRemoteFriendIds();
  // App keys with a client in the lobby now.
  std::vector<std::string> LobbyAppKeys() const;
  // This server's own counts per app key ("version|region") with a client
  // or a room, for the directory.
  std::map<std::string, LobbyStatistics> OwnStatistics() const;
  // The other servers' counts for `appKey`, from the directory: lobbies'
  // statistics show this server's own plus these.
  void SetRemoteStatistics(const std::string& appKey, const LobbyStatistics& others);
  // The service's own log (refused writes, malformed messages).
  Log& log();

  struct Stats {
    uint64_t messagesIn = 0, bytesIn = 0, messagesOut = 0, bytesOut = 0, lost = 0, malformed = 0;
    uint64_t refused = 0;       // writes and calls refused for the room's limits
    size_t largestOut = 0;      // bytes of the largest message sent
  };
  const Stats& stats() const;

  // SimulationService / NetworkConnector.
  void Advance(double now) override;
  uint32_t Open(NetworkEndpoint& endpoint) override;
  void Send(uint32_t link, std::span<const uint8_t> message, bool reliable) override;
  void Close(uint32_t link) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace Kelt

#pragma once
// The room directory several room servers share, kept in Redis. Each room
// server publishes its listed rooms and its connected users with every
// heartbeat; a lobby reads every server's rooms of its app version and
// region from there, and friend presence (online, in which room) too.
//
// Layout (every key under the prefix, "kelt:" by default):
//   room:<appKey>:<address>:<name>  hash: name, open, visible, players, max,
//                                   props (the lobby-visible keys, encoded),
//                                   region, address, incarnation (of the
//                                   server that wrote it); expires unless renewed
//   rooms:<appKey>                  set of the room hashes' key suffixes
//   roomlist:<appKey>               pub/sub channel: "+<suffix>" for a room
//                                   added or changed, "-<suffix>" for one gone
//   stats:<address>                 hash: appKey -> "rooms online inRooms
//                                   inLobby", the server's own counts; expires
//   servers                         set of the servers' addresses
//   presence:<userId>               hash: appKey, room, address; expires
//   server:<address>                the server's incarnation (a random id
//                                   per start); expires unless renewed
// A room server that stops (crash, lost link) stops renewing: its rooms and
// users fall out after the time to live, and a lobby drops set entries
// whose hash has expired. A directory that restarts empty is filled again
// by the next heartbeat of every server.
//
// A lobby keeps its own copy of the list (Rooms()): read in full once (and
// again whenever the directory was lost or a server restarted), then only
// the rooms the channel announced; a room is kept while its server's entry
// lives with the incarnation that wrote the room (a server that stops, or
// restarts under its address, announces no goodbye). So a heartbeat's read
// costs what changed, not what the directory holds.
//
// Every call blocks for at most the command timeout; a failed call drops
// the connection and the next one reconnects. Keys and values go to Redis
// as separate arguments, never spliced into a command line.

#include "platform/net/network.h"
#include "platform/net/network_cloud.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct redisReply;

namespace Kelt {

struct RoomDirectorySettings {
  std::string host = "127.0.0.1";
  uint16_t port = 6379;
  std::string prefix = "kelt:";
  uint32_t timeToLiveMs = 10000;  // a room or user not renewed within this leaves the directory
  uint32_t timeoutMs = 500;       // per connection attempt and per command
};

// One room as the directory lists it.
struct DirectoryRoom {
  std::string appKey, region;
  std::string address;  // "host:port" of the room server that hosts it
  RoomInfo info;
};

struct DirectoryPresence {
  std::string appKey, room, address;  // room: empty while in no room
};

class RoomDirectory {
 public:
  explicit RoomDirectory(RoomDirectorySettings settings = {});
  ~RoomDirectory();
  RoomDirectory(const RoomDirectory&) = delete;
  RoomDirectory& operator=(const RoomDirectory&) = delete;

  const RoomDirectorySettings& settings() const { return settings_; }
  bool connected() const;

  // Called on: a room server, once per heartbeat. Writes (and renews) every
  // room and user, removes the rooms this server published before that are
  // gone, and announces the changes. `address` is how clients reach the
  // server ("host:port"). False when the directory could not be reached;
  // the next heartbeat writes everything again.
  bool Publish(const std::string& address, const std::vector<ListedRoom>& rooms,
               const std::vector<OnlineUser>& users,
               const std::map<std::string, LobbyStatistics>& statistics = {});
  // Called on: a room server that stops. Removes what it published.
  bool Withdraw();

  // The rooms of one app version and region ("version|region") from every
  // server, ordered by address then name; nullopt when unreachable.
  std::optional<std::vector<DirectoryRoom>> List(const std::string& appKey);
  // As List, from the copy kept for this app key (see above). `changed`:
  // whether the list differs from the one this call returned last time.
  // The pointer is good until the next call; nullptr when unreachable.
  const std::vector<DirectoryRoom>* Rooms(const std::string& appKey, bool& changed);
  // Rooms() calls that read the app key's list in full (the first, and
  // after the directory or the channel was lost).
  uint64_t fullReads() const { return fullReads_; }
  // The lobby counts of one app key summed over every live server but
  // `except` (an address; empty: every server); nullopt when unreachable.
  std::optional<LobbyStatistics> Statistics(const std::string& appKey, const std::string& except = {});
  // Where a user is online; nullopt when offline or unreachable.
  std::optional<DirectoryPresence> Presence(const std::string& userId);

 private:
  struct Connection;
  struct Watch;
  bool Ensure();
  void Drop();
  bool Subscribe(const std::string& appKey);
  void DrainChannel();
  void DropChannel();
  void OnChannelMessage(const redisReply* r);
  std::optional<std::vector<DirectoryRoom>> ListRooms(const std::string& appKey, std::vector<std::string>* incarnations);
  bool ReadFull(Watch& w, const std::string& appKey);
  bool ReadChanges(Watch& w, const std::string& appKey);
  bool ReadServers(Watch& w);

  RoomDirectorySettings settings_;
  std::unique_ptr<Connection> conn_;
  std::string address_;
  // What the last heartbeat wrote: suffix -> a digest of the room, per appKey.
  std::map<std::string, std::map<std::string, std::string>> published_;
  std::string incarnation_;
  // The lobbies' copies, per app key, and the connection subscribed to
  // their channels (a subscribed connection runs no other command).
  std::map<std::string, std::unique_ptr<Watch>> watches_;
  std::unique_ptr<Connection> sub_;
  uint64_t fullReads_ = 0;
};

}  // namespace Kelt

#pragma once
// The room networking service, client side: one NetworkClient per device
// (a DeviceService), speaking encoded messages to the service (the "cloud",
// network_cloud.h) through a NetworkConnector, so a socket transport can
// replace the in-process one without changing this interface.
//
// Everything the service sends is dispatched from the device's network
// phase (the start of its frame), never from inside a call made by game
// code. Connection-level results (connected, connected to master,
// disconnected, lobby and room lists, lobby statistics, create/join/leave
// results, friend lists, refused compare-and-set writes and adds) are dispatched
// every network phase. Room traffic (member entered/left, master switched,
// property changes, remote calls, events, instantiations, destroys,
// ownership changes and streams) is dispatched only while the message queue
// is on; while it is off it waits, in order, and runs in that order once
// the queue is back on. Leaving the room drops whatever room traffic waits.
//
// Delivery order this service guarantees (tested in
// tests/platform/network/):
//  1. A joiner gets OnJoinedRoom (and OnCreatedRoom first, for the creator)
//     with the complete current room and member tables already in place.
//  2. Then, as room traffic (so a joined-room handler that turns the queue
//     off holds them), the room cache: network instantiations and buffered
//     calls in the order they were first sent (a buffered call always after
//     the instantiation of its object; calls and instantiations of objects
//     destroyed over the network are gone from the cache), then the live
//     traffic that followed the join.
//  3. Every other member sees OnPlayerEnteredRoom for the joiner before any
//     message the joiner sends.
//  4. When a member leaves, every other member first sees all of the
//     leaver's traffic, then (when the room cleans up leavers) the removal
//     of the leaver's objects, then OnPlayerLeftRoom, then
//     OnMasterClientSwitched if the leaver was the master (the new master
//     is the remaining member with the lowest actor number).
//  5. Each sender's remote calls, events and property writes reach every
//     receiver in the order they were sent (reliable traffic; unreliable
//     traffic keeps that order too but may be lost).
//  Property-change callbacks reach the writer as well, through the service,
//  never re-entrantly inside the write.
//
// Remote calls: All and AllBuffered run on the sender at once, inside the
// call; AllViaServer and AllBufferedViaServer come back to the sender
// through the service in the same order every other member sees them; a
// call to one member that is the sender runs at once. Custom events
// addressed to everybody come back to the sender through the service only.
//
// Observed streams: every kDefaultSendRate (10) times a second, in the late
// frame, the controller of each view with observed components writes one
// stream per view; other members read it in their network phase. Streams
// are unreliable and sequenced: a stream older than the last one read for
// that view is dropped.
//
// Offline mode: connected to master at once (synchronously), CreateRoom
// and JoinRandomRoom make a one-member room at once with the local member
// as master, All calls run locally, All events come back through the queue
// on the next network phase, instantiate and destroy are local, the clock
// is the device's local clock and the ping is 0.

#include "platform/engine/component.h"
#include "platform/engine/device.h"
#include "platform/net/network_value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class NetworkView;
class NetworkClient;
class NetworkConnector;

enum class DisconnectCause : uint8_t {
  None,
  ExceptionOnConnect,   // no service to connect to
  ServerTimeout,
  ClientTimeout,
  DisconnectByServerLogic,  // the service (or the room's master) closed the connection
  InvalidAuthentication,
  InvalidRegion,
  MaxCcuReached,
  DisconnectByClientLogic,  // this client called Disconnect()
  ApplicationQuit,
};
const char* ToString(DisconnectCause c);

enum class ClientState : uint8_t {
  Disconnected,
  Connecting,
  ConnectedToMaster,  // on the master server: lobby, matchmaking, friends
  JoiningLobby,
  JoinedLobby,
  Joining,            // a create or join is on its way
  Joined,             // in a room
  Leaving,
  Disconnecting,
};
const char* ToString(ClientState s);

// Failure codes of create, join and join-random.
enum class NetError : int16_t {
  Ok = 0,
  NotAllowed = 1,      // wrong state for the operation (not on master, offline rules)
  RoomExists = 2,
  RoomFull = 3,
  RoomClosed = 4,
  RoomNotFound = 5,
  NoMatchFound = 6,
  InvalidName = 7,
  WrongPassword = 8,   // the room has a password and the join gave another one
  MemberExists = 9,    // a member with this user id or nickname is in the room
  ServerUnreachable = 10,  // the room's server (another one) could not be reached or did not answer
};

enum class RpcTarget : uint8_t {
  All,                  // sender runs it at once, others through the service
  Others,
  MasterClient,         // the master; runs at once when the sender is the master
  AllBuffered,          // as All, and kept in the room cache for later joiners
  OthersBuffered,       // as Others, and kept in the room cache
  AllViaServer,         // everybody, the sender too, in the service's order
  AllBufferedViaServer, // as AllViaServer, and kept in the room cache
};

enum class ReceiverGroup : uint8_t { Others, All, MasterClient };

struct RaiseEventOptions {
  ReceiverGroup receivers = ReceiverGroup::Others;
  // When not empty, the event goes to these actor numbers only (receivers is ignored).
  std::vector<int> targetActors;
};

// A member of the current room. Pointers handed out stay valid while the
// member is in the room; keep actor numbers across frames, not pointers.
struct NetPlayer {
  int actorNumber = 0;
  std::string nickName;
  std::string userId;  // empty unless the room publishes user ids (always set for the local member)
  bool isLocal = false;
  bool isMasterClient = false;
  NetTable properties;
};

struct RoomOptions {
  int maxPlayers = 0;  // 0: no limit (the service caps rooms at kMaxRoomPlayers)
  // Empty: anyone may join. Otherwise the service keeps it and checks it at
  // every join by name; it is never part of the room's properties, the
  // lobby's listing or what members see, and random matchmaking never picks
  // a room that has one.
  std::string password;
  bool isVisible = true;
  bool isOpen = true;
  bool cleanupCacheOnLeave = true;  // a leaver's objects and buffered calls go with it
  bool publishUserId = false;
  NetTable customRoomProperties;
  std::vector<std::string> customRoomPropertiesForLobby;  // lobby-visible keys, in order
  std::vector<std::string> masterOnlyKeys;                // room keys only the master may write
};

// The current room.
struct NetRoom {
  std::string name;
  int maxPlayers = 0;
  bool isOpen = true;
  bool isVisible = true;
  bool cleanupCacheOnLeave = true;
  bool publishUserId = false;
  int masterClientId = 0;
  NetTable properties;
  std::vector<std::string> propertiesListedInLobby;
  std::vector<std::string> masterOnlyKeys;
  int playerCount = 0;
};

// A room as the lobby lists it. Room list updates are deltas: an entry with
// removedFromList set means the room is gone (closed to the list).
struct RoomInfo {
  std::string name;
  bool isOpen = true;
  bool isVisible = true;
  bool removedFromList = false;
  int maxPlayers = 0;
  int playerCount = 0;
  NetTable customProperties;  // the lobby-visible keys only
  // "host:port" of the room server that hosts it when that is not the one
  // this client is connected to (a room another server published to the
  // shared directory); empty for the connected server's own rooms.
  std::string serverAddress;
};

// What a random join may pick: open, visible rooms of this version and
// region with a free place, no password and no member of the same user id or
// nickname, whose lobby-visible properties hold every expected value, and
// (when pingLimitKey is set) whose int under that key is 0 or less (no
// limit) or above `ping`.
struct MatchmakingFilter {
  NetTable expectedProperties;
  std::string pingLimitKey;
  int ping = 0;  // milliseconds
};

struct LobbyStatistics {
  int rooms = 0;
  int playersOnline = 0;
  int playersInRooms = 0;
  int playersInLobby = 0;
};

// A friend is found by the name it plays under: its nickname or its user id.
struct FriendInfo {
  std::string userId;  // the name asked for
  bool isOnline = false;
  bool isInRoom = false;
  std::string roomName;
};

// What a handler learns about a remote call or stream: the sender (null
// when the sender is gone or the call came from the room itself), the time
// it was sent on the synchronised clock, and the view.
struct NetMessageInfo {
  int senderActor = 0;
  const NetPlayer* sender = nullptr;
  double sentServerTime = 0.0;
  NetworkView* view = nullptr;
};

struct NetEvent {
  uint8_t code = 0;
  int senderActor = 0;  // set by the service, never by the payload
  NetValue payload;     // a NetTable or null
  bool reliable = true;
};

// Room and connection callbacks. Derive, override what you need, and add
// the listener with NetworkClient::AddListener (listeners are called in the
// order they were added; removing one during a callback is safe).
class NetworkListener {
 public:
  virtual ~NetworkListener() = default;
  virtual void OnConnected() {}
  virtual void OnConnectedToMaster() {}
  virtual void OnDisconnected(DisconnectCause /*cause*/) {}
  virtual void OnJoinedLobby() {}
  virtual void OnLeftLobby() {}
  virtual void OnRoomListUpdate(const std::vector<RoomInfo>& /*changed*/) {}
  virtual void OnLobbyStatisticsUpdate(const LobbyStatistics& /*stats*/) {}
  virtual void OnCreatedRoom() {}
  virtual void OnCreateRoomFailed(NetError /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinedRoom() {}
  virtual void OnJoinRoomFailed(NetError /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinRandomFailed(NetError /*code*/, const std::string& /*message*/) {}
  virtual void OnLeftRoom() {}
  virtual void OnPlayerEnteredRoom(const NetPlayer& /*player*/) {}
  virtual void OnPlayerLeftRoom(const NetPlayer& /*player*/) {}
  virtual void OnMasterClientSwitched(const NetPlayer& /*newMaster*/) {}
  virtual void OnRoomPropertiesUpdate(const NetTable& /*changed*/) {}
  virtual void OnPlayerPropertiesUpdate(const NetPlayer& /*target*/, const NetTable& /*changed*/) {}
  // A compare-and-set write was refused by the service (the expected
  // values no longer matched). targetActor 0 is the room's table.
  virtual void OnPropertiesWriteRefused(int /*targetActor*/, const NetTable& /*attempted*/) {}
  virtual void OnFriendListUpdate(const std::vector<FriendInfo>& /*friends*/) {}
  virtual void OnEvent(const NetEvent& /*event*/) {}
};

// The message pipe a client talks through: the in-process cloud and the
// UDP transport (udp_transport.h) implement it.
class NetworkEndpoint {
 public:
  virtual ~NetworkEndpoint() = default;
  // One encoded message from the service.
  virtual void OnReceive(std::span<const uint8_t> message) = 0;
  // As OnReceive, with how the service sent it: an endpoint that carries
  // messages on (a socket transport's server side) sends unreliable ones
  // unreliably.
  virtual void OnServiceMessage(std::span<const uint8_t> message, bool reliable) {
    (void)reliable;
    OnReceive(message);
  }
  // The connector is going away: never use it again.
  virtual void OnConnectorGone(NetworkConnector& connector) { (void)connector; }
};
class NetworkConnector {
 public:
  virtual ~NetworkConnector() = default;
  // Opens a link for this endpoint; 0 when the service cannot be reached.
  virtual uint32_t Open(NetworkEndpoint& endpoint) = 0;
  // Opens a link to another room server, at the "host:port" the connected
  // server listed for one of its rooms; 0 when this connector reaches only
  // its own service or cannot reach that address.
  virtual uint32_t OpenAt(NetworkEndpoint& endpoint, std::string_view address) {
    (void)endpoint;
    (void)address;
    return 0;
  }
  virtual void Send(uint32_t link, std::span<const uint8_t> message, bool reliable) = 0;
  virtual void Close(uint32_t link) = 0;
};

// The stream of typed values a view's controller writes each send tick and
// every other member reads, in the same order.
class NetStream {
 public:
  bool isWriting() const { return writing_; }
  bool isReading() const { return !writing_; }
  void SendNext(NetValue v) { values_.push_back(std::move(v)); }
  // The next value; false at the end of the stream.
  bool ReceiveNext(NetValue& out);
  // The next value as T; false (and the read position unchanged) at the end
  // or when the next value is not a T: a reader stops reading then.
  template <class T>
  bool Receive(T& out) {
    if (next_ >= values_.size()) return false;
    const T* p = values_[next_].TryGet<T>();
    if (!p) return false;
    out = *p;
    ++next_;
    return true;
  }
  size_t count() const { return values_.size(); }

  // Used by the client.
  void ResetForWrite() { values_.clear(); next_ = 0; writing_ = true; }
  void ResetForRead() { next_ = 0; writing_ = false; }
  std::vector<NetValue>& values() { return values_; }

 private:
  std::vector<NetValue> values_;
  size_t next_ = 0;
  bool writing_ = true;
};

// A component observed by its network view: the controller writes its state
// into the stream, every other member reads it back in the same order.
class NetworkObserved {
 public:
  virtual ~NetworkObserved() = default;
  virtual void OnNetworkSerialize(NetStream& stream, const NetMessageInfo& info) = 0;
};

using RpcHandler = std::function<void(NetArgs args, const NetMessageInfo& info)>;

// A network view: names one networked object on every member. Scene views
// carry a fixed authored viewID (1..kMaxSceneViewId, the same on every
// member); views of network-instantiated objects get theirs from the
// instantiating member before their object's Awake.
class NetworkView : public Component {
 public:
  int viewID = 0;  // authored for scene views; set by network instantiate otherwise
  KELT_FIELDS(NetworkView, viewID)

  static constexpr int kMaxSceneViewId = 999;
  static constexpr int kViewIdsPerActor = 1000;

  // The member that owns the view (0: the room, i.e. a scene view or a room object).
  int ownerActorNr() const { return owner_; }
  // The member that drives the view: its owner while the owner is in the
  // room, else the master client.
  int controllerActorNr() const;
  // The creator of a network-instantiated object (0 for scene views).
  int creatorActorNr() const { return creator_; }
  const NetPlayer* owner() const;
  // Controlled by the local member: it owns the view, or it is the master
  // and the view belongs to the room or to a member who has left.
  bool isMine() const;
  bool isSceneView() const { return viewID > 0 && viewID <= kMaxSceneViewId && creator_ == 0; }
  bool isRoomObject() const { return owner_ == 0; }
  const std::vector<NetValue>& instantiationData() const { return data_; }
  // When the creator made the object, on the synchronised clock (0 for scene views).
  double instantiationTime() const { return createdAt_; }

  // Remote calls on this view by name.
  void RPC(std::string_view method, RpcTarget target, std::initializer_list<NetValue> args = {});
  void RPC(std::string_view method, RpcTarget target, NetArgs args);
  void RPC(std::string_view method, int targetActor, std::initializer_list<NetValue> args = {});
  void RPC(std::string_view method, int targetActor, NetArgs args);
  // Handlers are found by name; registering a name again replaces its handler.
  void AddRpc(std::string name, RpcHandler handler);
  void RemoveRpc(std::string_view name);
  const RpcHandler* FindRpc(std::string_view name) const;

  // Observed components, written and read in the order they were added.
  void AddObserved(Component& c, NetworkObserved& observed);
  void RemoveObserved(const Component& c);
  bool hasObserved() const { return !observed_.empty(); }

  // Owner or master: hands the view to another member (0 gives it to the room).
  void TransferOwnership(int actorNumber);

  void Awake() override;
  void OnDestroy() override;

  // Used by the client.
  void SetNetworkIdentity(int id, int owner, int creator, std::vector<NetValue> data);
  void SetInstantiationTime(double serverTime) { createdAt_ = serverTime; }
  void SetOwnerInternal(int owner);
  void Serialize(NetStream& s, const NetMessageInfo& info);
  uint32_t lastStreamSeq_ = 0;
  int lastStreamSender_ = 0;

 private:
  NetworkClient* client() const;
  int owner_ = 0;
  int creator_ = 0;
  int registeredId_ = 0;
  double createdAt_ = 0.0;
  bool awake_ = false;
  std::vector<NetValue> data_;
  std::vector<std::pair<std::string, RpcHandler>> rpcs_;
  struct Observed {
    Ref<Component> component;
    NetworkObserved* observed;
  };
  std::vector<Observed> observed_;
};

struct NetworkClientSettings {
  std::string appVersion = "1.0";  // clients of different versions never meet
  std::string region;             // empty: the service's default region
  int sendRate = 10;              // observed-stream sends per second
  // Presented at connect to the service's authenticator (authenticator.h):
  // the signed-in account's session token; empty connects as a guest.
  std::string authToken;
  // Deployment settings the lobby reads: whether regions are chosen through
  // a name server, the application id (needed to change region) and the
  // chat application id (no lobby chat without one).
  bool useNameServer = true;
  std::string appId = "kelt";
  std::string chatAppId = "kelt-chat";
};

class NetworkClient final : public DeviceService, public NetworkEndpoint {
 public:
  static constexpr int kDefaultSendRate = 10;
  static constexpr double kMoveTimeout = 15.0;  // seconds (local clock) a join on another server may take

  explicit NetworkClient(Device& device);
  ~NetworkClient() override;

  // The client of a device (created on first use, not yet wired to a service).
  static NetworkClient& Of(Device& device);
  static NetworkClient& Current();

  // Wiring to a service (the cloud does this in NetworkCloud::Attach).
  void SetConnector(NetworkConnector* connector) { connector_ = connector; }
  NetworkConnector* connector() const { return connector_; }

  NetworkClientSettings& settings() { return settings_; }
  const std::string& appVersion() const { return settings_.appVersion; }
  void SetAppVersion(std::string v) { settings_.appVersion = std::move(v); }

  // --- Connection -------------------------------------------------------
  // The display name; rooms refuse a second member with the same one.
  const std::string& nickName() const { return nickName_; }
  void SetNickName(std::string name);
  // The id the service's authenticator gave this client at connect (empty
  // before that; the nickname in offline mode).
  const std::string& userId() const { return userId_; }
  // Connects with settings(); false when already connected or no service is wired.
  bool ConnectUsingSettings();
  bool ConnectToRegion(std::string region);
  void Disconnect();
  ClientState state() const { return state_; }
  bool isConnected() const;          // offline mode counts as connected
  bool isConnectedAndReady() const;  // connected and no operation under way
  bool inLobby() const { return state_ == ClientState::JoinedLobby; }
  bool inRoom() const { return state_ == ClientState::Joined; }
  const std::string& region() const { return currentRegion_; }
  int GetPing() const;  // round trip in milliseconds (0 offline)

  bool offlineMode() const { return offline_; }
  void SetOfflineMode(bool on);

  bool isMessageQueueRunning() const { return queueRunning_; }
  void SetMessageQueueRunning(bool on) { queueRunning_ = on; }

  // --- Lobby and matchmaking ------------------------------------------
  bool JoinLobby();
  bool LeaveLobby();
  // Every room known from the lobby's updates, merged.
  const std::vector<RoomInfo>& cachedRoomList() const { return roomList_; }
  const LobbyStatistics& lobbyStatistics() const { return lobbyStats_; }
  bool CreateRoom(std::string name, const RoomOptions& options);
  // A room with a password needs it here (a wrong one fails with WrongPassword).
  // A room the lobby lists on another server (RoomInfo::serverAddress) is
  // joined there: the client connects to that server with the same settings
  // (version, region, nickname, session token), joins the room, and only
  // then leaves this server; the callbacks are a join's here. When that
  // server cannot be reached or does not answer within kMoveTimeout, the
  // join fails with ServerUnreachable and the client is still on this server.
  // After leaving such a room the client is on the room's server, whose
  // lobby lists the same rooms; a new connect goes to this one again.
  bool JoinRoom(std::string name, std::string password = {});
  // Any room the filter allows, the oldest first (see MatchmakingFilter).
  bool JoinRandomRoom(const MatchmakingFilter& filter = {});
  bool LeaveRoom();
  // Only on the master server (not in a room): answers with
  // OnFriendListUpdate, one entry per name in the order asked.
  bool FindFriends(std::vector<std::string> names);
  const std::vector<FriendInfo>& friendList() const { return friends_; }

  // --- The room ---------------------------------------------------------
  const NetRoom* room() const { return inRoom() ? &room_ : nullptr; }
  const NetPlayer* localPlayer() const;
  int localActorNumber() const { return localActor_; }
  const NetPlayer* masterClient() const;
  bool isMasterClient() const;
  const NetPlayer* FindPlayer(int actorNumber) const;
  // Members ordered by actor number.
  const std::vector<const NetPlayer*>& playerList() const { return playerView_; }
  // Master only.
  bool SetRoomOpen(bool open);
  bool SetRoomVisible(bool visible);
  bool SetMasterClient(int actorNumber);
  // Master only: the service disconnects that member (cause DisconnectByServerLogic).
  bool CloseConnection(int actorNumber);

  // Property writes merge by key; a null value removes the key. A plain
  // write (no expected values) changes the local copy at once and is then
  // announced to every member, the writer included. A compare-and-set write
  // (expected values) changes nothing locally: it applies when the service
  // accepts it, and a refusal comes back as OnPropertiesWriteRefused. A
  // member's table may be written by that member or the master; the room's
  // master-only keys by the master. A refused write is logged and dropped.
  bool SetRoomProperties(const NetTable& changes, const NetTable* expected = nullptr);
  // Adds integers to room keys (a table of key -> int delta). The service
  // does the sums in the order adds and writes reach it (a missing key
  // counts as 0) and announces the results to every member, the writer
  // included, like a write; nothing changes locally before that, and no
  // two members' adds can overwrite each other. Writer policy and
  // master-only keys apply as for a write; a key that holds no integer, a
  // delta that is not one, or a sum outside 32 bits refuses the whole add
  // (OnPropertiesWriteRefused).
  bool AddRoomProperties(const NetTable& deltas);
  bool SetPlayerProperties(int actorNumber, const NetTable& changes, const NetTable* expected = nullptr);
  bool SetLocalPlayerProperties(const NetTable& changes) { return SetPlayerProperties(localActor_, changes); }

  // The synchronised clock, seconds (same on every member within a frame or two).
  double time() const;

  // --- Objects ----------------------------------------------------------
  // Instantiates a template on every member; the template's views get
  // their ids, owner (the local member) and data before Awake.
  GameObject* Instantiate(std::string_view templateName, const Vector3& position, const Quaternion& rotation,
                          std::vector<NetValue> data = {});
  // Master only: as Instantiate, owned by the room (it survives its creator).
  GameObject* InstantiateRoomObject(std::string_view templateName, const Vector3& position,
                                    const Quaternion& rotation, std::vector<NetValue> data = {});
  // Owner or master: destroys the object here at once and on every member,
  // and removes its instantiation and buffered calls from the room cache.
  bool Destroy(GameObject& go);
  bool Destroy(NetworkView& view) { return Destroy(view.gameObject()); }
  // Master (or the view's controller): drops the view's buffered calls from the room cache.
  bool RemoveBufferedRpcs(const NetworkView& view);
  NetworkView* FindView(int viewId) const;

  // --- Custom events ------------------------------------------------------
  // Codes 0..199 (200 and up are the service's). Payload: a NetTable or null.
  bool RaiseEvent(uint8_t code, const NetValue& payload, const RaiseEventOptions& options, bool reliable);
  // Event handlers besides the listeners' OnEvent; called in the order added.
  int AddEventCallback(std::function<void(const NetEvent&)> fn);
  void RemoveEventCallback(int id);

  // --- Listeners --------------------------------------------------------
  void AddListener(NetworkListener& l);
  void RemoveListener(NetworkListener& l);

  int sendRate() const { return settings_.sendRate; }
  void SetSendRate(int perSecond) { settings_.sendRate = perSecond < 1 ? 1 : perSecond; }

  // Traffic counters (benchmarks and tests).
  struct Stats {
    uint64_t messagesSent = 0, bytesSent = 0, messagesReceived = 0, bytesReceived = 0, dropped = 0;
  };
  const Stats& stats() const { return stats_; }

  // DeviceService / NetworkEndpoint.
  void OnNetworkPhase() override;
  void OnLateFrame() override;
  void OnReceive(std::span<const uint8_t> message) override;
  void OnConnectorGone(NetworkConnector& connector) override;

  // Used by NetworkView.
  void RegisterView(NetworkView& v);
  void UnregisterView(NetworkView& v, int id);
  void SendRpc(NetworkView& v, std::string_view method, RpcTarget target, int targetActor, NetArgs args);
  void SendTransfer(NetworkView& v, int newOwner);
  void ViewsChanged();  // a view's owner or observed components changed

  struct Impl;

 private:
  // Joining a room another room server hosts (network_move.cpp).
  bool JoinElsewhere(const std::string& address, std::string name, std::string password);
  void AdvanceMove();
  void FinishMove(size_t joinedAt);
  void FailMove(NetError code, const std::string& text);

  std::unique_ptr<Impl> impl_;
  Device& device_;
  NetworkConnector* connector_ = nullptr;
  NetworkClientSettings settings_;
  std::string nickName_;
  std::string userId_;
  std::string currentRegion_;
  ClientState state_ = ClientState::Disconnected;
  bool offline_ = false;
  bool queueRunning_ = true;
  NetRoom room_;
  int localActor_ = 0;
  std::vector<const NetPlayer*> playerView_;
  std::vector<RoomInfo> roomList_;
  LobbyStatistics lobbyStats_;
  std::vector<FriendInfo> friends_;
  Stats stats_;
};

}  // namespace Kelt

/*
 * Turns calls on a NetworkClient into encoded messages for the service and keeps the local picture
 * of connection, room, members and properties that the game reads. An online request checks
 * state_, may move it to a waiting state, then writes a Msg and sends it over impl_->link; its
 * return value says only that the request started. Offline, room, property and event calls act on
 * a local one-member room, and many outcomes are queued through PushLocal in the service's own
 * message format. A client connects first, then reaches the master or lobby, then a room;
 * ClearRoomState undoes the room part on every way out shown here.
 */
#include "platform/net/network_client_impl.h"

#include "platform/engine/scene.h"

namespace Kelt {

using namespace netcodec;
using namespace netclient;

// The return after the switch serves values outside the enum, such as a cause cast from a byte.
// The strings are literals, so the pointer stays valid and must not be freed.
const char* ToString(DisconnectCause c) {
  switch (c) {
    case DisconnectCause::None: return "None";
    case DisconnectCause::ExceptionOnConnect: return "ExceptionOnConnect";
    case DisconnectCause::ServerTimeout: return "ServerTimeout";
    case DisconnectCause::ClientTimeout: return "ClientTimeout";
    case DisconnectCause::DisconnectByServerLogic: return "DisconnectByServerLogic";
    case DisconnectCause::InvalidAuthentication: return "InvalidAuthentication";
    case DisconnectCause::InvalidRegion: return "InvalidRegion";
    case DisconnectCause::MaxCcuReached: return "MaxCcuReached";
    case DisconnectCause::DisconnectByClientLogic: return "DisconnectByClientLogic";
    case DisconnectCause::ApplicationQuit: return "ApplicationQuit";
  }
  return "Unknown";
}

const char* ToString(ClientState s) {
  switch (s) {
    case ClientState::Disconnected: return "Disconnected";
    case ClientState::Connecting: return "Connecting";
    case ClientState::ConnectedToMaster: return "ConnectedToMaster";
    case ClientState::JoiningLobby: return "JoiningLobby";
    case ClientState::JoinedLobby: return "JoinedLobby";
    case ClientState::Joining: return "Joining";
    case ClientState::Joined: return "Joined";
    case ClientState::Leaving: return "Leaving";
    case ClientState::Disconnecting: return "Disconnecting";
  }
  return "Unknown";
}

// Copies the value at the cursor and steps past it. At the end it returns false and leaves `out`
// as it was, so a reader must test the result and take values in their stored order.
bool NetStream::ReceiveNext(NetValue& out) {
  if (next_ >= values_.size()) return false;
  out = values_[next_++];
  return true;
}

NetworkClient::NetworkClient(Device& device) : impl_(std::make_unique<Impl>()), device_(device) {}

// Closes the link without the Bye message and the Disconnected notice that Disconnect() produces.
// The connector has to be still alive here if a link is open.
NetworkClient::~NetworkClient() {
  AbortMove(*this, *impl_, stats_);
  if (connector_ && impl_->link) connector_->Close(impl_->link);
}

// Creates the device's client on first use, so a caller gets a reference and needs no null test.
NetworkClient& NetworkClient::Of(Device& device) {
  if (auto* c = device.GetService<NetworkClient>()) return *c;
  return device.AddService<NetworkClient>(device);
}

NetworkClient& NetworkClient::Current() { return Of(Device::Current()); }

// Changes only the local record; nothing is sent here. The service gets the name with Hello and
// with the create and join requests. Offline the member's user id is the nickname, so it changes
// too.
void NetworkClient::SetNickName(std::string name) {
  nickName_ = std::move(name);
  for (auto& p : impl_->players)
    if (p->isLocal) {
      p->nickName = nickName_;
      if (offline_) p->userId = nickName_;
    }
}

// Also true in passing states such as Joining or Leaving, where a new room request would be
// refused; isConnectedAndReady() leaves those out.
bool NetworkClient::isConnected() const {
  return offline_ || (state_ != ClientState::Disconnected && state_ != ClientState::Connecting &&
                      state_ != ClientState::Disconnecting);
}

bool NetworkClient::isConnectedAndReady() const {
  return offline_ || state_ == ClientState::ConnectedToMaster || state_ == ClientState::JoinedLobby ||
         state_ == ClientState::Joined;
}

// Converts seconds to whole milliseconds, rounding to nearest: a lastRtt of 0.0426 gives 42.6 +
// 0.5, cut to 43.
int NetworkClient::GetPing() const {
  if (offline_ || !isConnected()) return 0;
  return static_cast<int>(impl_->lastRtt * 1000.0 + 0.5);
}

// Before the first clock answer this is the plain local clock, so the value can jump, even
// backwards, once clockOffset begins to apply. ConnectToRegion() clears haveClock, which returns
// it to local time for a while.
double NetworkClient::time() const {
  double local = device_.localClock();
  if (offline_ || !impl_->haveClock) return local;
  return local + impl_->clockOffset;
}

// --- sending ----------------------------------------------------------------

namespace netclient {

// A missing connector or a link of 0 drops the message silently and leaves the statistics alone.
// The counters grow before Send, so they count attempts, not deliveries.
void SendRaw(NetworkClient& c, NetworkConnector* conn, uint32_t link, const std::vector<uint8_t>& bytes, bool reliable,
             NetworkClient::Stats& stats) {
  (void)c;
  if (!conn || !link) return;
  stats.messagesSent++;
  stats.bytesSent += bytes.size();
  conn->Send(link, bytes, reliable);
}

// Builds a message of the kind the service sends, type byte first, so that the client can queue
// one for itself through PushLocal. A null body gives a message of the type byte alone, as for
// LeftRoom.
std::vector<uint8_t> Encode(S2C type, const std::function<void(Writer&)>& body) {
  std::vector<uint8_t> b;
  Writer w(b);
  w.U8(static_cast<uint8_t>(type));
  if (body) body(w);
  return b;
}

}  // namespace netclient

// --- connection -------------------------------------------------------------

bool NetworkClient::ConnectUsingSettings() { return ConnectToRegion(settings_.region); }

// Being offline or not Disconnected is refused with false alone. A missing connector or a link
// that can't be opened also queues a Disconnected message with ExceptionOnConnect, so listeners
// hear of it as of any lost connection.
bool NetworkClient::ConnectToRegion(std::string region) {
  if (offline_) {
    LogWarn("Cannot connect while in offline mode");
    return false;
  }
  if (state_ != ClientState::Disconnected) return false;
  if (!connector_) {
    Debug::LogError("No networking service to connect to");
    PushLocal(*impl_, Encode(S2C::Disconnected, [](Writer& w) { w.U8(static_cast<uint8_t>(DisconnectCause::ExceptionOnConnect)); }));
    return false;
  }
  impl_->linkInbox.reset();  // the link it served is closed
  impl_->link = connector_->Open(*this);
  if (!impl_->link) {
    PushLocal(*impl_, Encode(S2C::Disconnected, [](Writer& w) { w.U8(static_cast<uint8_t>(DisconnectCause::ExceptionOnConnect)); }));
    return false;
  }
  state_ = ClientState::Connecting;
  // Clock data from an earlier connection must not carry over to this one. The huge bestRtt lies
  // above any real round trip, so the first measured one can beat it.
  impl_->haveClock = false;
  impl_->bestRtt = 1e9;
  Msg m(*impl_, C2S::Hello);
  m.w.Str(settings_.appVersion);
  m.w.Str(region);
  m.w.Str(nickName_);
  m.w.Str(settings_.authToken);
  KELT_SEND(m, true);
  return true;
}

void netclient::ClearRoomState(NetworkClient& c, NetworkClient::Impl& impl, NetRoom& room, int& localActor,
                           std::vector<const NetPlayer*>& view) {
  (void)c;
  // Leaving the room takes every network-instantiated object with it.
  std::vector<GameObject*> doomed;
  // Gathers first and destroys afterwards, so the map isn't being walked while objects go. Views
  // with creator 0 are kept.
  for (auto& [id, ref] : impl.views)
    if (NetworkView* v = ref.get())
      if (v->creatorActorNr() != 0) doomed.push_back(&v->gameObject());
  // An object with two views is listed twice; the IsAlive test keeps the second entry from
  // destroying it again.
  for (GameObject* go : doomed)
    if (go->IsAlive()) Destroy(go);
  // The surviving views lose their owner, since actor numbers have no meaning once the room is
  // gone.
  for (auto& [id, ref] : impl.views)
    if (NetworkView* v = ref.get()) v->SetOwnerInternal(0);
  impl.held.clear();
  // `view` holds raw pointers to these players, so it must be cleared along with them. Pointers
  // handed out earlier by FindPlayer() end here as well.
  impl.players.clear();
  ++impl.viewsVersion;  // who controls a view follows the members
  impl.pendingWrites.clear();
  view.clear();
  room = NetRoom{};
  localActor = 0;
}

void NetworkClient::Disconnect() {
  if (offline_) {
    ClearRoomState(*this, *impl_, room_, localActor_, playerView_);
    offline_ = false;
    userId_.clear();
    state_ = ClientState::Disconnected;
    PushLocal(*impl_, Encode(S2C::Disconnected, [](Writer& w) { w.U8(static_cast<uint8_t>(DisconnectCause::DisconnectByClientLogic)); }));
    return;
  }
  if (state_ == ClientState::Disconnected) return;
  AbortMove(*this, *impl_, stats_);
  // Bye has to go out before Close; with the link at 0, SendRaw would drop it.
  Msg m(*impl_, C2S::Bye);
  KELT_SEND(m, true);
  if (connector_ && impl_->link) connector_->Close(impl_->link);
  impl_->link = 0;
  ClearRoomState(*this, *impl_, room_, localActor_, playerView_);
  // Whatever the service had still queued for us is void now.
  impl_->inbox.clear();
  userId_.clear();
  state_ = ClientState::Disconnected;
  // Queued after the inbox was cleared, so that this notice isn't thrown away with the service's
  // leftovers.
  PushLocal(*impl_, Encode(S2C::Disconnected, [](Writer& w) { w.U8(static_cast<uint8_t>(DisconnectCause::DisconnectByClientLogic)); }));
}


void NetworkClient::AddListener(NetworkListener& l) { impl_->listeners.push_back(&l); }
void NetworkClient::RemoveListener(NetworkListener& l) {
  // Blanks the slot instead of erasing it, so a listener may remove itself from inside a callback
  // without shifting the list being walked; listenersDirty records that a hole remains. Only the
  // first match goes, so a listener added twice must be removed twice. The list doesn't own its
  // listeners.
  for (auto& p : impl_->listeners)
    if (p == &l) {
      p = nullptr;
      impl_->listenersDirty = true;
      break;
    }
}

int NetworkClient::AddEventCallback(std::function<void(const NetEvent&)> fn) {
  int id = impl_->nextEventCallback++;
  // The shared_ptr lets a dispatcher hold a copy of the function while it runs, even if the
  // callback removes itself.
  impl_->eventCallbacks.emplace_back(id, std::make_shared<std::function<void(const NetEvent&)>>(std::move(fn)));
  return id;
}
// The entry stays in place with a null function, so dispatch code must skip nulls. An unknown id
// does nothing.
void NetworkClient::RemoveEventCallback(int id) {
  for (auto& [i, fn] : impl_->eventCallbacks)
    if (i == id) fn = nullptr;
}

// Must follow every change to impl.players, or the public list keeps stale pointers. Sorting moves
// the owning pointers, not the players, so their addresses hold: actors 3, 1, 2 become 1, 2, 3 in
// both lists.
void netclient::RebuildPlayerView(NetworkClient::Impl& impl, std::vector<const NetPlayer*>& view) {
  std::sort(impl.players.begin(), impl.players.end(),
            [](const auto& a, const auto& b) { return a->actorNumber < b->actorNumber; });
  view.clear();
  for (auto& p : impl.players) view.push_back(p.get());
  ++impl.viewsVersion;  // who controls a view follows the members
}

void NetworkClient::SetOfflineMode(bool on) {
  if (on == offline_) return;
  if (on) {
    if (state_ != ClientState::Disconnected) {
      LogWarn("Offline mode: disconnecting from the service first");
      // Has to run before offline_ is set, because Disconnect() takes its offline branch, which
      // neither says Bye nor closes the link, once the flag is true.
      Disconnect();
      impl_->inbox.clear();
    }
    offline_ = true;
    userId_ = nickName_;
    state_ = ClientState::ConnectedToMaster;
    // Called at once, inside SetOfflineMode. The state is already ConnectedToMaster, so a listener
    // can create a room straight from this callback.
    ForListeners(*impl_, [](NetworkListener& l) { l.OnConnectedToMaster(); });
  } else {
    ClearRoomState(*this, *impl_, room_, localActor_, playerView_);
    offline_ = false;
    userId_.clear();
    state_ = ClientState::Disconnected;
  }
}

// --- lobby and rooms --------------------------------------------------------

bool NetworkClient::JoinLobby() {
  if (offline_ || (state_ != ClientState::ConnectedToMaster)) return false;
  state_ = ClientState::JoiningLobby;
  Msg m(*impl_, C2S::JoinLobby);
  KELT_SEND(m, true);
  return true;
}

// state_ stays JoinedLobby here, so room requests are still accepted until the answer comes.
bool NetworkClient::LeaveLobby() {
  if (offline_ || state_ != ClientState::JoinedLobby) return false;
  Msg m(*impl_, C2S::LeaveLobby);
  KELT_SEND(m, true);
  return true;
}

static bool OnMaster(ClientState s) { return s == ClientState::ConnectedToMaster || s == ClientState::JoinedLobby; }

static void WriteOptions(Writer& w, const RoomOptions& o) {
  // A negative maxPlayers is sent as 0; cast directly to unsigned it would become an enormous
  // number.
  w.VarU(static_cast<uint64_t>(std::max(0, o.maxPlayers)));
  // Packs four switches into one byte: a visible, closed room with cache cleanup and no published
  // user ids gives 1 + 4 = 5.
  w.U8(static_cast<uint8_t>((o.isVisible ? 1 : 0) | (o.isOpen ? 2 : 0) | (o.cleanupCacheOnLeave ? 4 : 0) |
                            (o.publishUserId ? 8 : 0)));
  w.Table(o.customRoomProperties);
  w.Strings(o.customRoomPropertiesForLobby);
  w.Strings(o.masterOnlyKeys);
  w.Str(o.password);
}

// Offline: a one-member room, made at once.
static void MakeOfflineRoom(NetworkClient& c, NetworkClient::Impl& impl, NetRoom& room, int& localActor,
                            std::vector<const NetPlayer*>& view, const std::string& name, const RoomOptions& o,
                            const std::string& nick) {
  (void)c;
  room = NetRoom{};
  room.name = name.empty() ? "Offline room" : name;
  room.maxPlayers = o.maxPlayers;
  room.isOpen = o.isOpen;
  room.isVisible = o.isVisible;
  room.cleanupCacheOnLeave = o.cleanupCacheOnLeave;
  room.publishUserId = o.publishUserId;
  room.properties = o.customRoomProperties;
  room.propertiesListedInLobby = o.customRoomPropertiesForLobby;
  room.masterOnlyKeys = o.masterOnlyKeys;
  // The only member is actor 1 and the master. This id, the player's actorNumber and localActor
  // must agree, because isMasterClient() compares them.
  room.masterClientId = 1;
  room.playerCount = 1;
  impl.players.clear();
  auto p = std::make_unique<NetPlayer>();
  p->actorNumber = 1;
  p->nickName = nick;
  p->userId = nick;
  p->isLocal = true;
  p->isMasterClient = true;
  impl.players.push_back(std::move(p));
  localActor = 1;
  impl.nextViewSub = 1;
  RebuildPlayerView(impl, view);
}

bool NetworkClient::CreateRoom(std::string name, const RoomOptions& options) {
  if (offline_) {
    if (state_ == ClientState::Joined) return false;
    MakeOfflineRoom(*this, *impl_, room_, localActor_, playerView_, name, options, nickName_);
    state_ = ClientState::Joined;
    // Offline both callbacks run before CreateRoom returns, created before joined, and with the
    // state already Joined. Online they can only follow the service's answer.
    ForListeners(*impl_, [](NetworkListener& l) { l.OnCreatedRoom(); });
    ForListeners(*impl_, [](NetworkListener& l) { l.OnJoinedRoom(); });
    return true;
  }
  if (!OnMaster(state_)) {
    LogWarn("CreateRoom refused: not on the master server (state " + std::string(ToString(state_)) + ")");
    return false;
  }
  state_ = ClientState::Joining;
  Msg m(*impl_, C2S::CreateRoom);
  m.w.Str(name);
  m.w.Str(nickName_);
  WriteOptions(m.w, options);
  KELT_SEND(m, true);
  return true;
}

// Offline any name is accepted and makes a room with default options; the password is ignored.
// Online, a listed room that carries a server address goes to JoinElsewhere, and any other name is
// asked of the current server, even one missing from the list.
bool NetworkClient::JoinRoom(std::string name, std::string password) {
  if (offline_) {
    if (state_ == ClientState::Joined) return false;
    MakeOfflineRoom(*this, *impl_, room_, localActor_, playerView_, name, RoomOptions{}, nickName_);
    state_ = ClientState::Joined;
    ForListeners(*impl_, [](NetworkListener& l) { l.OnJoinedRoom(); });
    return true;
  }
  if (!OnMaster(state_)) {
    LogWarn("JoinRoom refused: not on the master server");
    return false;
  }
  // Only the connected server's list names another server.
  for (const RoomInfo& r : roomList_)
    if (r.name == name && !r.serverAddress.empty() && connector_)
      return JoinElsewhere(r.serverAddress, std::move(name), std::move(password));
  state_ = ClientState::Joining;
  Msg m(*impl_, C2S::JoinRoom);
  m.w.Str(name);
  m.w.Str(nickName_);
  m.w.Str(password);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::JoinRandomRoom(const MatchmakingFilter& filter) {
  // The filter has no meaning here: the empty name makes a fresh "Offline room".
  if (offline_) return JoinRoom({});
  if (!OnMaster(state_)) {
    LogWarn("JoinRandomRoom refused: not on the master server");
    return false;
  }
  state_ = ClientState::Joining;
  Msg m(*impl_, C2S::JoinRandom);
  m.w.Str(nickName_);
  m.w.Table(filter.expectedProperties);
  m.w.Str(filter.pingLimitKey);
  m.w.VarI(filter.ping);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::LeaveRoom() {
  if (state_ != ClientState::Joined) return false;
  if (offline_) {
    ClearRoomState(*this, *impl_, room_, localActor_, playerView_);
    state_ = ClientState::ConnectedToMaster;
    PushLocal(*impl_, Encode(S2C::LeftRoom, nullptr));
    PushLocal(*impl_, Encode(S2C::ConnectedToMaster, [this](Writer& w) { w.Str(currentRegion_); }));
    return true;
  }
  // Online, room_ and the members stay readable until the service answers; only the held messages
  // are dropped now. The offline branch above clears everything at once.
  state_ = ClientState::Leaving;
  impl_->held.clear();
  Msg m(*impl_, C2S::LeaveRoom);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::FindFriends(std::vector<std::string> names) {
  if (offline_ || !OnMaster(state_)) return false;
  Msg m(*impl_, C2S::FindFriends);
  m.w.Strings(names);
  KELT_SEND(m, true);
  return true;
}

// Returns null for an unknown number. The pointer lasts only as long as the member's record, so
// look it up again rather than keep it.
const NetPlayer* NetworkClient::FindPlayer(int actorNumber) const {
  for (auto& p : impl_->players)
    if (p->actorNumber == actorNumber) return p.get();
  return nullptr;
}
const NetPlayer* NetworkClient::localPlayer() const { return FindPlayer(localActor_); }
const NetPlayer* NetworkClient::masterClient() const { return inRoom() ? FindPlayer(room_.masterClientId) : nullptr; }
bool NetworkClient::isMasterClient() const { return inRoom() && localActor_ != 0 && room_.masterClientId == localActor_; }

NetPlayer* netclient::FindPlayerMut(NetworkClient::Impl& impl, int actor) {
  for (auto& p : impl.players)
    if (p->actorNumber == actor) return p.get();
  return nullptr;
}

bool NetworkClient::SetRoomOpen(bool open) {
  if (!isMasterClient()) return false;
  room_.isOpen = open;
  if (offline_) return true;
  Msg m(*impl_, C2S::SetRoomFlags);
  // This byte says which flag follows: 1 for open, 2 for visible. It is not the bit layout of
  // WriteOptions, where 1 is visible and 2 is open.
  m.w.U8(1);
  m.w.Bool(open);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::SetRoomVisible(bool visible) {
  if (!isMasterClient()) return false;
  room_.isVisible = visible;
  if (offline_) return true;
  Msg m(*impl_, C2S::SetRoomFlags);
  m.w.U8(2);
  m.w.Bool(visible);
  KELT_SEND(m, true);
  return true;
}

// Only asks: masterClientId isn't changed here, so this client still counts as master until the
// service's word arrives.
bool NetworkClient::SetMasterClient(int actorNumber) {
  if (!isMasterClient() || offline_ || !FindPlayer(actorNumber)) return false;
  Msg m(*impl_, C2S::SetMaster);
  m.w.VarI(actorNumber);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::CloseConnection(int actorNumber) {
  if (!isMasterClient() || offline_ || actorNumber == localActor_ || !FindPlayer(actorNumber)) return false;
  Msg m(*impl_, C2S::CloseConnection);
  m.w.VarI(actorNumber);
  KELT_SEND(m, true);
  return true;
}

// --- properties -------------------------------------------------------------

static bool CheckRoomKeys(const NetRoom& room, const NetTable& changes, bool master) {
  // All or nothing: one master-only key among the changes drops the whole write, the permitted
  // keys included.
  if (master) return true;
  for (auto& [k, v] : changes)
    if (std::find(room.masterOnlyKeys.begin(), room.masterOnlyKeys.end(), k) != room.masterOnlyKeys.end()) {
      Debug::LogWarning("Room property \"" + k + "\" may only be written by the master client; write dropped");
      return false;
    }
  return true;
}

static bool SendProperties(NetworkClient& c, NetworkClient::Impl& impl, NetworkConnector* conn, NetworkClient::Stats& stats,
                           int target, const NetTable& changes, const NetTable* expected, NetTable& local) {
  // A plain write shows locally at once and is noted per key under a new sequence number, so the
  // service's echo can be matched to it: with writeSeq at 7, it goes out as 8. A conditional write
  // may be refused, so the local table stays untouched and 0 is sent. Target 0 is the room,
  // otherwise a member's actor number.
  if (!expected) {
    local.Merge(changes);
    ++impl.writeSeq;
    for (auto& [k, v] : changes) impl.NotePendingWrite(target, k, impl.writeSeq);
  }
  Msg m(impl, C2S::SetProperties);
  m.w.VarI(target);
  m.w.VarU(expected ? 0 : impl.writeSeq);
  m.w.Table(changes);
  m.w.Bool(expected != nullptr);
  if (expected) m.w.Table(*expected);
  SendRaw(c, conn, impl.link, m.bytes, true, stats);
  return true;
}

// Offline: the write applies at once and the change callback follows on the next network phase.
static void OfflineProperties(NetworkClient::Impl& impl, int target, const NetTable& changes, const NetTable* expected,
                              NetTable& local) {
  if (expected) {
    for (auto& [k, v] : *expected) {
      const NetValue* cur = local.Find(k);
      // A key that is absent matches only an expected null, which is how a caller asks for "not
      // set yet".
      bool match = cur ? *cur == v : v.isNull();
      if (!match) {
        // The refusal reports the present values of the keys to be changed, not of those expected.
        // With turn at 4, expecting 3 and writing 5 changes nothing and reports 5 as refused and 4
        // as current.
        NetTable current;
        for (auto& [ck, cv] : changes) {
          const NetValue* x = local.Find(ck);
          current.Set(ck, x ? *x : NetValue());
        }
        PushLocal(impl, Encode(S2C::PropertiesRefused, [&](Writer& w) {
          w.VarI(target);
          w.VarU(0);
          w.Table(changes);
          w.Table(current);
        }));
        return;
      }
    }
  }
  local.Merge(changes);
  PushLocal(impl, Encode(S2C::PropertiesChanged, [&](Writer& w) {
    w.VarI(target);
    w.VarI(0);  // writer 0: nothing pending to reconcile
    w.VarU(0);
    w.Table(changes);
  }));
}

bool NetworkClient::SetRoomProperties(const NetTable& changes, const NetTable* expected) {
  if (!inRoom()) {
    LogWarn("SetRoomProperties refused: not in a room");
    return false;
  }
  if (!CheckRoomKeys(room_, changes, isMasterClient())) return false;
  if (offline_) {
    OfflineProperties(*impl_, 0, changes, expected, room_.properties);
    return true;
  }
  return SendProperties(*this, *impl_, connector_, stats_, 0, changes, expected, room_.properties);
}

// Online the deltas themselves are sent and the local table is not touched. Offline they are first
// turned into sums, which go through as a plain write, so a failed addition changes nothing.
bool NetworkClient::AddRoomProperties(const NetTable& deltas) {
  if (!inRoom()) {
    LogWarn("AddRoomProperties refused: not in a room");
    return false;
  }
  if (!CheckRoomKeys(room_, deltas, isMasterClient())) return false;
  if (offline_) {
    NetTable sums;
    std::string why;
    if (!AddIntegers(room_.properties, deltas, sums, why)) {
      LogWarn("AddRoomProperties refused: " + why);
      return false;
    }
    OfflineProperties(*impl_, 0, sums, nullptr, room_.properties);
    return true;
  }
  Msg m(*impl_, C2S::AddProperties);
  m.w.VarI(0);
  m.w.Table(deltas);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::SetPlayerProperties(int actorNumber, const NetTable& changes, const NetTable* expected) {
  if (!inRoom()) {
    LogWarn("SetPlayerProperties refused: not in a room");
    return false;
  }
  NetPlayer* p = FindPlayerMut(*impl_, actorNumber);
  if (!p) {
    LogWarn("SetPlayerProperties refused: no member " + std::to_string(actorNumber));
    return false;
  }
  // Checked locally before anything is applied, since SendProperties would otherwise show the
  // write here at once.
  if (actorNumber != localActor_ && !isMasterClient()) {
    LogWarn("Properties of member " + std::to_string(actorNumber) +
            " may only be written by that member or the master client; write dropped");
    return false;
  }
  if (offline_) {
    OfflineProperties(*impl_, actorNumber, changes, expected, p->properties);
    return true;
  }
  return SendProperties(*this, *impl_, connector_, stats_, actorNumber, changes, expected, p->properties);
}

// --- events -----------------------------------------------------------------

bool NetworkClient::RaiseEvent(uint8_t code, const NetValue& payload, const RaiseEventOptions& options, bool reliable) {
  if (!inRoom()) {
    Debug::LogWarning("Event " + std::to_string(code) + " not sent: not in a room");
    return false;
  }
  if (code >= 200) {
    Debug::LogError("Event code " + std::to_string(code) + " is reserved");
    return false;
  }
  if (!payload.isNull() && !payload.Is<NetTable>()) {
    Debug::LogError("Event " + std::to_string(code) + " not sent: the payload must be a key/value table or nothing");
    return false;
  }
  if (offline_) {
    // An explicit target list overrides the receiver group. The local actor is 1 offline, so
    // targets { 1 } deliver even with Others, while { 2 } deliver nothing and the call still
    // returns true.
    bool toSelf = options.targetActors.empty()
                      ? options.receivers != ReceiverGroup::Others
                      : std::find(options.targetActors.begin(), options.targetActors.end(), localActor_) !=
                            options.targetActors.end();
    if (toSelf) {
      // The same bytes the service would relay, queued for the next network phase.
      Msg m(*impl_, C2S::Event);
      m.w.U8(code);
      m.w.Bool(reliable);
      m.w.U8(static_cast<uint8_t>(options.receivers));
      m.w.Ints(options.targetActors);
      m.w.Value(payload);
      PushLocal(*impl_, Encode(S2C::Relay, [&](Writer& w) {
        w.VarI(localActor_);
        w.Bytes(m.bytes);
      }));
    }
    return true;
  }
  // The fields and their order match the offline branch above; change both together, or the
  // relayed bytes will differ between the modes. `reliable` is written into the message and also
  // picks how it is sent.
  Msg m(*impl_, C2S::Event);
  m.w.U8(code);
  m.w.Bool(reliable);
  m.w.U8(static_cast<uint8_t>(options.receivers));
  m.w.Ints(options.targetActors);
  m.w.Value(payload);
  KELT_SEND(m, reliable);
  return true;
}

}  // namespace Kelt

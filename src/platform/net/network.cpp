#include "platform/net/network.h"

#include "platform/engine/log.h"
#include "platform/net/network_codec.h"
#include "platform/engine/scene.h"

#include <algorithm>
#include <deque>
#include <map>

namespace Kelt {

using namespace netcodec;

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

bool NetStream::ReceiveNext(NetValue& out) {
  if (next_ >= values_.size()) return false;
  out = values_[next_++];
  return true;
}

// ---------------------------------------------------------------------------
// Client internals

struct PendingWrite {
  int target;
  std::string key;
  uint32_t seq;
};

struct NetworkClient::Impl {
  uint32_t link = 0;
  // Messages from the service (or synthesised locally), oldest first.
  std::deque<std::vector<uint8_t>> inbox;
  // Room traffic held while the queue is off.
  std::deque<std::vector<uint8_t>> held;
  std::vector<std::vector<uint8_t>> freeBuffers;
  std::vector<std::unique_ptr<NetPlayer>> players;
  std::map<int, Ref<NetworkView>> views;
  std::vector<NetworkListener*> listeners;
  bool listenersDirty = false;
  std::vector<std::pair<int, std::function<void(const NetEvent&)>>> eventCallbacks;
  int nextEventCallback = 1;
  std::vector<PendingWrite> pendingWrites;
  uint32_t writeSeq = 0;
  int nextViewSub = 1;
  // Clock sync.
  double clockOffset = 0.0;
  double bestRtt = 1e9;
  double lastRtt = 0.0;
  double nextTimeRequest = -1e300;
  bool haveClock = false;
  // Streams.
  double nextStreamTime = -1e300;
  uint32_t streamSeq = 0;
  NetStream stream;
  std::vector<uint8_t> scratch;
  std::vector<NetValue> args;
  // Room state at the moment a room traffic message is dispatched.
  bool dispatching = false;

  std::vector<uint8_t> TakeBuffer() {
    if (freeBuffers.empty()) return {};
    auto b = std::move(freeBuffers.back());
    freeBuffers.pop_back();
    b.clear();
    return b;
  }
  void Recycle(std::vector<uint8_t>&& b) {
    if (freeBuffers.size() < 256) freeBuffers.push_back(std::move(b));
  }
};

namespace {
constexpr double kTimeRequestInterval = 5.0;

void LogWarn(const std::string& s) { Debug::LogWarning(s); }

uint8_t TargetCode(RpcTarget t) { return static_cast<uint8_t>(t); }
constexpr uint8_t kTargetPlayer = 100;
}  // namespace

NetworkClient::NetworkClient(Device& device) : impl_(std::make_unique<Impl>()), device_(device) {}

NetworkClient::~NetworkClient() {
  if (connector_ && impl_->link) connector_->Close(impl_->link);
}

NetworkClient& NetworkClient::Of(Device& device) {
  if (auto* c = device.GetService<NetworkClient>()) return *c;
  return device.AddService<NetworkClient>(device);
}

NetworkClient& NetworkClient::Current() { return Of(Device::Current()); }

void NetworkClient::SetNickName(std::string name) {
  nickName_ = std::move(name);
  for (auto& p : impl_->players)
    if (p->isLocal) {
      p->nickName = nickName_;
      p->userId = nickName_;
    }
}

bool NetworkClient::isConnected() const {
  return offline_ || (state_ != ClientState::Disconnected && state_ != ClientState::Connecting &&
                      state_ != ClientState::Disconnecting);
}

bool NetworkClient::isConnectedAndReady() const {
  return offline_ || state_ == ClientState::ConnectedToMaster || state_ == ClientState::JoinedLobby ||
         state_ == ClientState::Joined;
}

int NetworkClient::GetPing() const {
  if (offline_ || !isConnected()) return 0;
  return static_cast<int>(impl_->lastRtt * 1000.0 + 0.5);
}

double NetworkClient::time() const {
  double local = device_.localClock();
  if (offline_ || !impl_->haveClock) return local;
  return local + impl_->clockOffset;
}

// --- sending ----------------------------------------------------------------

namespace {
struct Msg {
  std::vector<uint8_t> bytes;
  Writer w{bytes};
  explicit Msg(C2S type) { w.U8(static_cast<uint8_t>(type)); }
};
}  // namespace

static void SendRaw(NetworkClient& c, NetworkConnector* conn, uint32_t link, const std::vector<uint8_t>& bytes,
                    bool reliable, NetworkClient::Stats& stats) {
  (void)c;
  if (!conn || !link) return;
  stats.messagesSent++;
  stats.bytesSent += bytes.size();
  conn->Send(link, bytes, reliable);
}

#define KELT_SEND(msg, reliable) SendRaw(*this, connector_, impl_->link, (msg).bytes, reliable, stats_)

// Queues a message as if the service had sent it (offline mode and local
// results that still go through the network phase).
static void PushLocal(NetworkClient::Impl& impl, std::vector<uint8_t> bytes) { impl.inbox.push_back(std::move(bytes)); }

static std::vector<uint8_t> Encode(S2C type, const std::function<void(Writer&)>& body) {
  std::vector<uint8_t> b;
  Writer w(b);
  w.U8(static_cast<uint8_t>(type));
  if (body) body(w);
  return b;
}

// --- connection -------------------------------------------------------------

bool NetworkClient::ConnectUsingSettings() { return ConnectToRegion(settings_.region); }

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
  impl_->link = connector_->Open(*this);
  if (!impl_->link) {
    PushLocal(*impl_, Encode(S2C::Disconnected, [](Writer& w) { w.U8(static_cast<uint8_t>(DisconnectCause::ExceptionOnConnect)); }));
    return false;
  }
  state_ = ClientState::Connecting;
  impl_->haveClock = false;
  impl_->bestRtt = 1e9;
  Msg m(C2S::Hello);
  m.w.Str(settings_.appVersion);
  m.w.Str(region);
  m.w.Str(nickName_);
  KELT_SEND(m, true);
  return true;
}

static void ClearRoomState(NetworkClient& c, NetworkClient::Impl& impl, NetRoom& room, int& localActor,
                           std::vector<const NetPlayer*>& view) {
  (void)c;
  // Leaving the room takes every network-instantiated object with it.
  std::vector<GameObject*> doomed;
  for (auto& [id, ref] : impl.views)
    if (NetworkView* v = ref.get())
      if (v->creatorActorNr() != 0) doomed.push_back(&v->gameObject());
  for (GameObject* go : doomed)
    if (go->IsAlive()) Destroy(go);
  for (auto& [id, ref] : impl.views)
    if (NetworkView* v = ref.get()) v->SetOwnerInternal(0);
  impl.held.clear();
  impl.players.clear();
  impl.pendingWrites.clear();
  view.clear();
  room = NetRoom{};
  localActor = 0;
}

void NetworkClient::Disconnect() {
  if (offline_) {
    ClearRoomState(*this, *impl_, room_, localActor_, playerView_);
    offline_ = false;
    state_ = ClientState::Disconnected;
    PushLocal(*impl_, Encode(S2C::Disconnected, [](Writer& w) { w.U8(static_cast<uint8_t>(DisconnectCause::DisconnectByClientLogic)); }));
    return;
  }
  if (state_ == ClientState::Disconnected) return;
  Msg m(C2S::Bye);
  KELT_SEND(m, true);
  if (connector_ && impl_->link) connector_->Close(impl_->link);
  impl_->link = 0;
  ClearRoomState(*this, *impl_, room_, localActor_, playerView_);
  // Whatever the service had still queued for us is void now.
  impl_->inbox.clear();
  state_ = ClientState::Disconnected;
  PushLocal(*impl_, Encode(S2C::Disconnected, [](Writer& w) { w.U8(static_cast<uint8_t>(DisconnectCause::DisconnectByClientLogic)); }));
}

// Runs fn on every listener, in the order added; safe against removal during the walk.
template <class F>
static void ForListeners(NetworkClient::Impl& impl, F&& fn) {
  size_t n = impl.listeners.size();
  for (size_t i = 0; i < n && i < impl.listeners.size(); ++i)
    if (NetworkListener* l = impl.listeners[i]) fn(*l);
  if (impl.listenersDirty) {
    impl.listeners.erase(std::remove(impl.listeners.begin(), impl.listeners.end(), nullptr), impl.listeners.end());
    impl.listenersDirty = false;
  }
}

void NetworkClient::AddListener(NetworkListener& l) { impl_->listeners.push_back(&l); }
void NetworkClient::RemoveListener(NetworkListener& l) {
  for (auto& p : impl_->listeners)
    if (p == &l) {
      p = nullptr;
      impl_->listenersDirty = true;
      break;
    }
}

int NetworkClient::AddEventCallback(std::function<void(const NetEvent&)> fn) {
  int id = impl_->nextEventCallback++;
  impl_->eventCallbacks.emplace_back(id, std::move(fn));
  return id;
}
void NetworkClient::RemoveEventCallback(int id) {
  for (auto& [i, fn] : impl_->eventCallbacks)
    if (i == id) fn = nullptr;
}

static void RebuildPlayerView(NetworkClient::Impl& impl, std::vector<const NetPlayer*>& view) {
  std::sort(impl.players.begin(), impl.players.end(),
            [](const auto& a, const auto& b) { return a->actorNumber < b->actorNumber; });
  view.clear();
  for (auto& p : impl.players) view.push_back(p.get());
}

void NetworkClient::SetOfflineMode(bool on) {
  if (on == offline_) return;
  if (on) {
    if (state_ != ClientState::Disconnected) {
      LogWarn("Offline mode: disconnecting from the service first");
      Disconnect();
      impl_->inbox.clear();
    }
    offline_ = true;
    state_ = ClientState::ConnectedToMaster;
    ForListeners(*impl_, [](NetworkListener& l) { l.OnConnectedToMaster(); });
  } else {
    ClearRoomState(*this, *impl_, room_, localActor_, playerView_);
    offline_ = false;
    state_ = ClientState::Disconnected;
  }
}

// --- lobby and rooms --------------------------------------------------------

bool NetworkClient::JoinLobby() {
  if (offline_ || (state_ != ClientState::ConnectedToMaster)) return false;
  state_ = ClientState::JoiningLobby;
  Msg m(C2S::JoinLobby);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::LeaveLobby() {
  if (offline_ || state_ != ClientState::JoinedLobby) return false;
  Msg m(C2S::LeaveLobby);
  KELT_SEND(m, true);
  return true;
}

static bool OnMaster(ClientState s) { return s == ClientState::ConnectedToMaster || s == ClientState::JoinedLobby; }

static void WriteOptions(Writer& w, const RoomOptions& o) {
  w.VarU(static_cast<uint64_t>(std::max(0, o.maxPlayers)));
  w.U8(static_cast<uint8_t>((o.isVisible ? 1 : 0) | (o.isOpen ? 2 : 0) | (o.cleanupCacheOnLeave ? 4 : 0) |
                            (o.publishUserId ? 8 : 0)));
  w.Table(o.customRoomProperties);
  w.Strings(o.customRoomPropertiesForLobby);
  w.Strings(o.masterOnlyKeys);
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
    ForListeners(*impl_, [](NetworkListener& l) { l.OnCreatedRoom(); });
    ForListeners(*impl_, [](NetworkListener& l) { l.OnJoinedRoom(); });
    return true;
  }
  if (!OnMaster(state_)) {
    LogWarn("CreateRoom refused: not on the master server (state " + std::string(ToString(state_)) + ")");
    return false;
  }
  state_ = ClientState::Joining;
  Msg m(C2S::CreateRoom);
  m.w.Str(name);
  m.w.Str(nickName_);
  WriteOptions(m.w, options);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::JoinRoom(std::string name) {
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
  state_ = ClientState::Joining;
  Msg m(C2S::JoinRoom);
  m.w.Str(name);
  m.w.Str(nickName_);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::JoinRandomRoom() {
  if (offline_) return JoinRoom({});
  if (!OnMaster(state_)) {
    LogWarn("JoinRandomRoom refused: not on the master server");
    return false;
  }
  state_ = ClientState::Joining;
  Msg m(C2S::JoinRandom);
  m.w.Str(nickName_);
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
  state_ = ClientState::Leaving;
  impl_->held.clear();
  Msg m(C2S::LeaveRoom);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::FindFriends(std::vector<std::string> userIds) {
  if (offline_ || !OnMaster(state_)) return false;
  Msg m(C2S::FindFriends);
  m.w.Strings(userIds);
  KELT_SEND(m, true);
  return true;
}

const NetPlayer* NetworkClient::FindPlayer(int actorNumber) const {
  for (auto& p : impl_->players)
    if (p->actorNumber == actorNumber) return p.get();
  return nullptr;
}
const NetPlayer* NetworkClient::localPlayer() const { return FindPlayer(localActor_); }
const NetPlayer* NetworkClient::masterClient() const { return inRoom() ? FindPlayer(room_.masterClientId) : nullptr; }
bool NetworkClient::isMasterClient() const { return inRoom() && localActor_ != 0 && room_.masterClientId == localActor_; }

static NetPlayer* FindPlayerMut(NetworkClient::Impl& impl, int actor) {
  for (auto& p : impl.players)
    if (p->actorNumber == actor) return p.get();
  return nullptr;
}

bool NetworkClient::SetRoomOpen(bool open) {
  if (!isMasterClient()) return false;
  room_.isOpen = open;
  if (offline_) return true;
  Msg m(C2S::SetRoomFlags);
  m.w.U8(1);
  m.w.Bool(open);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::SetRoomVisible(bool visible) {
  if (!isMasterClient()) return false;
  room_.isVisible = visible;
  if (offline_) return true;
  Msg m(C2S::SetRoomFlags);
  m.w.U8(2);
  m.w.Bool(visible);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::SetMasterClient(int actorNumber) {
  if (!isMasterClient() || offline_ || !FindPlayer(actorNumber)) return false;
  Msg m(C2S::SetMaster);
  m.w.VarI(actorNumber);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::CloseConnection(int actorNumber) {
  if (!isMasterClient() || offline_ || actorNumber == localActor_ || !FindPlayer(actorNumber)) return false;
  Msg m(C2S::CloseConnection);
  m.w.VarI(actorNumber);
  KELT_SEND(m, true);
  return true;
}

// --- properties -------------------------------------------------------------

static bool CheckRoomKeys(const NetRoom& room, const NetTable& changes, bool master) {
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
  if (!expected) {
    local.Merge(changes);
    ++impl.writeSeq;
    for (auto& [k, v] : changes) {
      bool found = false;
      for (auto& pw : impl.pendingWrites)
        if (pw.target == target && pw.key == k) {
          pw.seq = impl.writeSeq;
          found = true;
        }
      if (!found) impl.pendingWrites.push_back({target, k, impl.writeSeq});
    }
  }
  Msg m(C2S::SetProperties);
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
      bool match = cur ? *cur == v : v.isNull();
      if (!match) {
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

// --- views and objects ------------------------------------------------------

void NetworkClient::RegisterView(NetworkView& v) {
  if (v.viewID == 0) return;
  auto& slot = impl_->views[v.viewID];
  if (NetworkView* other = slot.get(); other && other != &v) {
    Debug::LogError("Network view id " + std::to_string(v.viewID) + " is already in use by \"" + other->name() +
                    "\"; \"" + v.name() + "\" replaces it");
  }
  slot = Ref<NetworkView>(&v);
}

void NetworkClient::UnregisterView(NetworkView& v, int id) {
  auto it = impl_->views.find(id);
  if (it != impl_->views.end() && it->second.raw() == &v) impl_->views.erase(it);
}

NetworkView* NetworkClient::FindView(int viewId) const {
  auto it = impl_->views.find(viewId);
  return it == impl_->views.end() ? nullptr : it->second.get();
}

static GameObject* DoInstantiate(NetworkClient::Impl& impl, std::string_view templateName, const Vector3& pos,
                                 const Quaternion& rot, const std::vector<int>* ids, int owner, int creator,
                                 std::vector<int>* allocated, int localActor, const std::vector<NetValue>& data) {
  bool failed = false;
  GameObject* go = Instantiate(templateName, pos, rot, nullptr, [&](GameObject& root) {
    auto views = root.GetComponentsInChildren<NetworkView>(true);
    if (views.empty()) Debug::LogWarning("Network-instantiated \"" + std::string(templateName) + "\" has no NetworkView");
    for (size_t i = 0; i < views.size(); ++i) {
      int id = 0;
      if (ids) {
        if (i < ids->size()) id = (*ids)[i];
      } else {
        if (impl.nextViewSub >= NetworkView::kViewIdsPerActor) {
          Debug::LogError("Out of network view ids for member " + std::to_string(localActor));
          failed = true;
          return;
        }
        id = localActor * NetworkView::kViewIdsPerActor + impl.nextViewSub++;
        allocated->push_back(id);
      }
      views[i]->SetNetworkIdentity(id, owner, creator, data);
    }
    if (ids && ids->size() != views.size())
      Debug::LogError("Network-instantiated \"" + std::string(templateName) + "\" has " + std::to_string(views.size()) +
                      " views, the sender's has " + std::to_string(ids->size()));
  });
  if (go && failed) {
    Destroy(go);
    return nullptr;
  }
  return go;
}

static GameObject* InstantiateShared(NetworkClient& c, NetworkClient::Impl& impl, NetworkConnector* conn,
                                     NetworkClient::Stats& stats, bool offline, int localActor,
                                     std::string_view name, const Vector3& pos, const Quaternion& rot,
                                     std::vector<NetValue> data, bool roomObject, double serverTime) {
  std::vector<int> ids;
  int owner = roomObject ? 0 : localActor;
  GameObject* go = DoInstantiate(impl, name, pos, rot, nullptr, owner, localActor, &ids, localActor, data);
  if (!go) return nullptr;
  if (offline) return go;
  Msg m(C2S::Instantiate);
  m.w.Bool(roomObject);
  m.w.Ints(ids);
  m.w.Str(name);
  m.w.Vec3(pos);
  m.w.Quat(rot);
  m.w.F64(serverTime);
  m.w.VarU(data.size());
  for (auto& v : data) m.w.Value(v);
  SendRaw(c, conn, impl.link, m.bytes, true, stats);
  return go;
}

GameObject* NetworkClient::Instantiate(std::string_view templateName, const Vector3& position,
                                       const Quaternion& rotation, std::vector<NetValue> data) {
  if (!inRoom()) {
    Debug::LogError("Network instantiate of \"" + std::string(templateName) + "\" refused: not in a room");
    return nullptr;
  }
  return InstantiateShared(*this, *impl_, connector_, stats_, offline_, localActor_, templateName, position, rotation,
                           std::move(data), false, time());
}

GameObject* NetworkClient::InstantiateRoomObject(std::string_view templateName, const Vector3& position,
                                                 const Quaternion& rotation, std::vector<NetValue> data) {
  if (!isMasterClient()) {
    Debug::LogError("Room object \"" + std::string(templateName) + "\" refused: only the master client creates room objects");
    return nullptr;
  }
  return InstantiateShared(*this, *impl_, connector_, stats_, offline_, localActor_, templateName, position, rotation,
                           std::move(data), true, time());
}

bool NetworkClient::Destroy(GameObject& go) {
  auto views = go.GetComponentsInChildren<NetworkView>(true);
  if (views.empty()) {
    Debug::LogError("Network destroy of \"" + go.name() + "\" refused: it has no NetworkView");
    return false;
  }
  if (inRoom() && !views[0]->isMine() && !isMasterClient()) {
    Debug::LogError("Network destroy of \"" + go.name() + "\" refused: not its owner or the master client");
    return false;
  }
  std::vector<int> ids;
  for (auto* v : views)
    if (v->viewID) ids.push_back(v->viewID);
  Kelt::Destroy(&go);
  if (offline_ || !inRoom()) return true;
  Msg m(C2S::Destroy);
  m.w.Ints(ids);
  KELT_SEND(m, true);
  return true;
}

bool NetworkClient::RemoveBufferedRpcs(const NetworkView& view) {
  if (!inRoom() || offline_) return false;
  if (!isMasterClient() && !view.isMine()) return false;
  Msg m(C2S::RemoveRpcs);
  m.w.VarI(view.viewID);
  KELT_SEND(m, true);
  return true;
}

static void RunRpc(NetworkView& v, std::string_view method, NetArgs args, const NetMessageInfo& info) {
  const RpcHandler* h = v.FindRpc(method);
  if (!h || !*h) {
    Debug::LogWarning("Remote call \"" + std::string(method) + "\" has no handler on view " + std::to_string(v.viewID) +
                      "; dropped");
    return;
  }
  (*h)(args, info);
}

void NetworkClient::SendRpc(NetworkView& v, std::string_view method, RpcTarget target, int targetActor, NetArgs args) {
  if (!inRoom()) {
    Debug::LogWarning("Remote call \"" + std::string(method) + "\" not sent: not in a room");
    return;
  }
  if (v.viewID == 0) {
    Debug::LogError("Remote call \"" + std::string(method) + "\" not sent: the view has no id");
    return;
  }
  double now = time();
  NetMessageInfo info{localActor_, localPlayer(), now, &v};
  bool toPlayer = targetActor != 0;
  bool runLocal = false;
  bool send = true;
  if (toPlayer) {
    runLocal = targetActor == localActor_;
    send = !runLocal;
  } else {
    switch (target) {
      case RpcTarget::All:
      case RpcTarget::AllBuffered: runLocal = true; break;
      case RpcTarget::MasterClient:
        runLocal = isMasterClient();
        send = !runLocal;
        break;
      case RpcTarget::AllViaServer:
      case RpcTarget::AllBufferedViaServer: runLocal = offline_; break;
      default: break;
    }
  }
  if (offline_) send = false;
  if (send) {
    Msg m(C2S::Rpc);
    m.w.U8(toPlayer ? kTargetPlayer : TargetCode(target));
    m.w.VarI(targetActor);
    m.w.VarI(v.viewID);
    m.w.Str(method);
    m.w.F64(now);
    m.w.VarU(args.size());
    for (auto& a : args) m.w.Value(a);
    KELT_SEND(m, true);
  }
  if (runLocal) RunRpc(v, method, args, info);
}

void NetworkClient::SendTransfer(NetworkView& v, int newOwner) {
  if (!inRoom()) return;
  if (!v.isMine() && !isMasterClient()) {
    Debug::LogWarning("Ownership of view " + std::to_string(v.viewID) + " not transferred: not its controller");
    return;
  }
  v.SetOwnerInternal(newOwner);
  if (offline_) return;
  Msg m(C2S::Transfer);
  m.w.VarI(v.viewID);
  m.w.VarI(newOwner);
  KELT_SEND(m, true);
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
    bool toSelf = options.targetActors.empty()
                      ? options.receivers != ReceiverGroup::Others
                      : std::find(options.targetActors.begin(), options.targetActors.end(), localActor_) !=
                            options.targetActors.end();
    if (toSelf) {
      // The same bytes the service would relay, queued for the next network phase.
      Msg m(C2S::Event);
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
  Msg m(C2S::Event);
  m.w.U8(code);
  m.w.Bool(reliable);
  m.w.U8(static_cast<uint8_t>(options.receivers));
  m.w.Ints(options.targetActors);
  m.w.Value(payload);
  KELT_SEND(m, reliable);
  return true;
}

// --- receiving --------------------------------------------------------------

void NetworkClient::OnReceive(std::span<const uint8_t> message) {
  stats_.messagesReceived++;
  stats_.bytesReceived += message.size();
  auto b = impl_->TakeBuffer();
  b.assign(message.begin(), message.end());
  impl_->inbox.push_back(std::move(b));
}

namespace {

void ReadPlayer(Reader& r, NetPlayer& p) {
  p.actorNumber = r.I32();
  p.nickName = r.Str();
  p.userId = r.Str();
  p.properties = r.Table();
}

}  // namespace

struct Dispatcher {
  NetworkClient& c;
  NetworkClient::Impl& impl;
  // Friend-like access through the public surface plus the captured members.
  NetRoom& room;
  int& localActor;
  std::vector<const NetPlayer*>& playerView;
  ClientState& state;
  std::vector<RoomInfo>& roomList;
  LobbyStatistics& lobbyStats;
  std::vector<FriendInfo>& friends;
  std::string& region;
  NetworkClient::Stats& stats;

  void Malformed(uint8_t type) {
    stats.dropped++;
    Debug::LogWarning("Malformed message (type " + std::to_string(type) + ") from the networking service dropped");
  }

  void ApplyProps(int target, int writer, uint32_t seq, const NetTable& changes) {
    NetTable* table = nullptr;
    NetPlayer* p = nullptr;
    if (target == 0) table = &room.properties;
    else if ((p = FindPlayerMut(impl, target))) table = &p->properties;
    if (!table) return;
    for (auto& [k, v] : changes) {
      auto it = std::find_if(impl.pendingWrites.begin(), impl.pendingWrites.end(),
                             [&](const PendingWrite& pw) { return pw.target == target && pw.key == k; });
      if (it != impl.pendingWrites.end()) {
        // A later local write of this key is still on its way: it is newer
        // in the service's order than this change, so keep the local value.
        if (writer == localActor && seq >= it->seq) impl.pendingWrites.erase(it);
        continue;
      }
      if (v.isNull()) table->Remove(k);
      else table->Set(k, v);
    }
  }

  void Dispatch(std::span<const uint8_t> msg) {
    Reader r(msg);
    uint8_t type = r.U8();
    if (!r.ok()) return;
    switch (static_cast<S2C>(type)) {
      case S2C::Connected: {
        ForListeners(impl, [](NetworkListener& l) { l.OnConnected(); });
        break;
      }
      case S2C::ConnectedToMaster: {
        std::string reg = r.Str();
        if (!r.ok()) return Malformed(type);
        if (!c.offlineMode()) region = reg;
        if (state == ClientState::Connecting || state == ClientState::Leaving || state == ClientState::Joined ||
            state == ClientState::Joining)
          state = ClientState::ConnectedToMaster;
        if (state != ClientState::ConnectedToMaster) return;
        // Ask for the clock at once; the answer sets the offset.
        impl.nextTimeRequest = -1e300;
        ForListeners(impl, [](NetworkListener& l) { l.OnConnectedToMaster(); });
        break;
      }
      case S2C::Disconnected: {
        auto cause = static_cast<DisconnectCause>(r.U8());
        if (!r.ok()) return Malformed(type);
        if (state != ClientState::Disconnected) {
          if (c.connector() && impl.link) c.connector()->Close(impl.link);
          impl.link = 0;
          ClearRoomState(c, impl, room, localActor, playerView);
          state = ClientState::Disconnected;
        }
        ForListeners(impl, [&](NetworkListener& l) { l.OnDisconnected(cause); });
        break;
      }
      case S2C::TimeResponse: {
        double sentLocal = r.F64();
        double server = r.F64();
        if (!r.ok()) return Malformed(type);
        double now = c.time() - (impl.haveClock ? impl.clockOffset : 0.0);  // local clock
        double rtt = std::max(0.0, now - sentLocal);
        impl.lastRtt = impl.lastRtt == 0.0 ? rtt : impl.lastRtt * 0.7 + rtt * 0.3;
        // The sample with the shortest round trip has the smallest error.
        if (!impl.haveClock || rtt <= impl.bestRtt + 0.002) {
          impl.bestRtt = std::min(impl.bestRtt, rtt);
          impl.clockOffset = server + rtt / 2.0 - now;
          impl.haveClock = true;
        }
        break;
      }
      case S2C::JoinedLobby:
        if (state == ClientState::JoiningLobby) state = ClientState::JoinedLobby;
        roomList.clear();
        ForListeners(impl, [](NetworkListener& l) { l.OnJoinedLobby(); });
        break;
      case S2C::LeftLobby:
        if (state == ClientState::JoinedLobby) state = ClientState::ConnectedToMaster;
        roomList.clear();
        ForListeners(impl, [](NetworkListener& l) { l.OnLeftLobby(); });
        break;
      case S2C::RoomList: {
        size_t n = r.Count(4);
        std::vector<RoomInfo> delta(n);
        for (auto& info : delta) {
          info.name = r.Str();
          uint8_t f = r.U8();
          info.isOpen = f & 1;
          info.isVisible = f & 2;
          info.removedFromList = f & 4;
          info.maxPlayers = r.I32();
          info.playerCount = r.I32();
          info.customProperties = r.Table();
        }
        if (!r.ok()) return Malformed(type);
        for (auto& info : delta) {
          auto it = std::find_if(roomList.begin(), roomList.end(), [&](const RoomInfo& x) { return x.name == info.name; });
          if (info.removedFromList) {
            if (it != roomList.end()) roomList.erase(it);
          } else if (it != roomList.end()) {
            *it = info;
          } else {
            roomList.push_back(info);
          }
        }
        ForListeners(impl, [&](NetworkListener& l) { l.OnRoomListUpdate(delta); });
        break;
      }
      case S2C::LobbyStats: {
        LobbyStatistics s;
        s.rooms = r.I32();
        s.playersOnline = r.I32();
        s.playersInRooms = r.I32();
        s.playersInLobby = r.I32();
        if (!r.ok()) return Malformed(type);
        lobbyStats = s;
        ForListeners(impl, [&](NetworkListener& l) { l.OnLobbyStatisticsUpdate(s); });
        break;
      }
      case S2C::JoinedRoom: {
        bool created = r.Bool();
        NetRoom nr;
        nr.name = r.Str();
        nr.maxPlayers = r.I32();
        uint8_t f = r.U8();
        nr.isOpen = f & 1;
        nr.isVisible = f & 2;
        nr.cleanupCacheOnLeave = f & 4;
        nr.publishUserId = f & 8;
        nr.masterClientId = r.I32();
        nr.properties = r.Table();
        nr.propertiesListedInLobby = r.Strings();
        nr.masterOnlyKeys = r.Strings();
        int me = r.I32();
        size_t n = r.Count(4);
        std::vector<std::unique_ptr<NetPlayer>> players;
        for (size_t i = 0; i < n && r.ok(); ++i) {
          auto p = std::make_unique<NetPlayer>();
          ReadPlayer(r, *p);
          players.push_back(std::move(p));
        }
        if (!r.ok()) return Malformed(type);
        if (state != ClientState::Joining) return;  // we gave up on it meanwhile
        room = std::move(nr);
        localActor = me;
        impl.players = std::move(players);
        for (auto& p : impl.players) {
          p->isLocal = p->actorNumber == me;
          p->isMasterClient = p->actorNumber == room.masterClientId;
          if (p->isLocal) p->userId = c.nickName();
        }
        room.playerCount = static_cast<int>(impl.players.size());
        RebuildPlayerView(impl, playerView);
        impl.nextViewSub = 1;
        impl.pendingWrites.clear();
        state = ClientState::Joined;
        impl.nextStreamTime = -1e300;
        if (created) ForListeners(impl, [](NetworkListener& l) { l.OnCreatedRoom(); });
        ForListeners(impl, [](NetworkListener& l) { l.OnJoinedRoom(); });
        break;
      }
      case S2C::CreateFailed:
      case S2C::JoinFailed:
      case S2C::JoinRandomFailed: {
        auto code = static_cast<NetError>(r.I32());
        std::string text = r.Str();
        if (!r.ok()) return Malformed(type);
        if (state == ClientState::Joining) state = ClientState::ConnectedToMaster;
        auto t = static_cast<S2C>(type);
        ForListeners(impl, [&](NetworkListener& l) {
          if (t == S2C::CreateFailed) l.OnCreateRoomFailed(code, text);
          else if (t == S2C::JoinFailed) l.OnJoinRoomFailed(code, text);
          else l.OnJoinRandomFailed(code, text);
        });
        break;
      }
      case S2C::LeftRoom:
        ClearRoomState(c, impl, room, localActor, playerView);
        if (state == ClientState::Leaving || state == ClientState::Joined) state = ClientState::ConnectedToMaster;
        ForListeners(impl, [](NetworkListener& l) { l.OnLeftRoom(); });
        break;
      case S2C::FriendList: {
        size_t n = r.Count(4);
        std::vector<FriendInfo> list(n);
        for (auto& fi : list) {
          fi.userId = r.Str();
          uint8_t f = r.U8();
          fi.isOnline = f & 1;
          fi.isInRoom = f & 2;
          fi.roomName = r.Str();
        }
        if (!r.ok()) return Malformed(type);
        friends = list;
        ForListeners(impl, [&](NetworkListener& l) { l.OnFriendListUpdate(list); });
        break;
      }
      case S2C::PropertiesRefused: {
        int target = r.I32();
        uint32_t seq = static_cast<uint32_t>(r.VarU());
        NetTable attempted = r.Table();
        NetTable current = r.Table();
        if (!r.ok()) return Malformed(type);
        if (state != ClientState::Joined) return;
        // Undo a refused plain write: take the service's values back.
        if (seq) {
          for (auto& [k, v] : attempted) {
            auto it = std::find_if(impl.pendingWrites.begin(), impl.pendingWrites.end(),
                                   [&](const PendingWrite& pw) { return pw.target == target && pw.key == k; });
            if (it != impl.pendingWrites.end() && it->seq <= seq) impl.pendingWrites.erase(it);
          }
          ApplyProps(target, -1, 0, current);
        }
        ForListeners(impl, [&](NetworkListener& l) { l.OnPropertiesWriteRefused(target, attempted); });
        break;
      }
      default:
        if (IsRoomTraffic(type)) DispatchRoom(static_cast<S2C>(type), r);
        else Malformed(type);
        break;
    }
  }

  void DispatchRoom(S2C type, Reader& r) {
    if (state != ClientState::Joined) return;  // traffic of a room we have left
    switch (type) {
      case S2C::PlayerEntered: {
        auto p = std::make_unique<NetPlayer>();
        ReadPlayer(r, *p);
        if (!r.ok()) return Malformed(static_cast<uint8_t>(type));
        if (FindPlayerMut(impl, p->actorNumber)) return;
        NetPlayer* raw = p.get();
        impl.players.push_back(std::move(p));
        RebuildPlayerView(impl, playerView);
        room.playerCount = static_cast<int>(impl.players.size());
        ForListeners(impl, [&](NetworkListener& l) { l.OnPlayerEnteredRoom(*raw); });
        break;
      }
      case S2C::PlayerLeft: {
        int actor = r.I32();
        if (!r.ok()) return Malformed(static_cast<uint8_t>(type));
        NetPlayer* p = FindPlayerMut(impl, actor);
        if (!p) return;
        ForListeners(impl, [&](NetworkListener& l) { l.OnPlayerLeftRoom(*p); });
        if (state != ClientState::Joined) return;
        impl.players.erase(std::remove_if(impl.players.begin(), impl.players.end(),
                                          [&](const auto& x) { return x->actorNumber == actor; }),
                           impl.players.end());
        RebuildPlayerView(impl, playerView);
        room.playerCount = static_cast<int>(impl.players.size());
        break;
      }
      case S2C::MasterSwitched: {
        int actor = r.I32();
        if (!r.ok()) return Malformed(static_cast<uint8_t>(type));
        NetPlayer* p = FindPlayerMut(impl, actor);
        if (!p) return;
        room.masterClientId = actor;
        for (auto& x : impl.players) x->isMasterClient = x->actorNumber == actor;
        ForListeners(impl, [&](NetworkListener& l) { l.OnMasterClientSwitched(*p); });
        break;
      }
      case S2C::PropertiesChanged: {
        int target = r.I32();
        int writer = r.I32();
        uint32_t seq = static_cast<uint32_t>(r.VarU());
        NetTable changes = r.Table();
        if (!r.ok()) return Malformed(static_cast<uint8_t>(type));
        ApplyProps(target, writer, seq, changes);
        if (target == 0) {
          ForListeners(impl, [&](NetworkListener& l) { l.OnRoomPropertiesUpdate(changes); });
        } else if (NetPlayer* p = FindPlayerMut(impl, target)) {
          ForListeners(impl, [&](NetworkListener& l) { l.OnPlayerPropertiesUpdate(*p, changes); });
        }
        break;
      }
      case S2C::RoomFlags: {
        uint8_t f = r.U8();
        if (!r.ok()) return Malformed(static_cast<uint8_t>(type));
        room.isOpen = f & 1;
        room.isVisible = f & 2;
        break;
      }
      case S2C::DestroyPlayerObjects: {
        int actor = r.I32();
        if (!r.ok()) return Malformed(static_cast<uint8_t>(type));
        std::vector<GameObject*> doomed;
        for (auto& [id, ref] : impl.views)
          if (NetworkView* v = ref.get())
            if (v->creatorActorNr() == actor && v->ownerActorNr() != 0) doomed.push_back(&v->gameObject());
        for (GameObject* go : doomed)
          if (go->IsAlive()) Destroy(go);
        break;
      }
      case S2C::Relay: {
        int sender = r.I32();
        uint8_t inner = r.U8();
        if (!r.ok()) return Malformed(static_cast<uint8_t>(type));
        DispatchRelay(sender, static_cast<C2S>(inner), r);
        break;
      }
      default: Malformed(static_cast<uint8_t>(type)); break;
    }
  }

  void DispatchRelay(int sender, C2S type, Reader& r) {
    const NetPlayer* senderPlayer = FindPlayerMut(impl, sender);
    switch (type) {
      case C2S::Rpc: {
        r.U8();
        r.I32();
        int viewId = r.I32();
        std::string method = r.Str();
        double sent = r.F64();
        size_t n = r.Count(1);
        impl.args.clear();
        for (size_t i = 0; i < n && r.ok(); ++i) {
          NetValue v;
          r.Value(v);
          impl.args.push_back(std::move(v));
        }
        if (!r.ok()) return Malformed(static_cast<uint8_t>(S2C::Relay));
        NetworkView* v = c.FindView(viewId);
        if (!v) {
          Debug::LogWarning("Remote call \"" + method + "\" for unknown view " + std::to_string(viewId) + " dropped");
          return;
        }
        // Copy: a handler may send calls of its own and reuse the scratch list.
        std::vector<NetValue> args = std::move(impl.args);
        impl.args.clear();
        RunRpc(*v, method, args, NetMessageInfo{sender, senderPlayer, sent, v});
        break;
      }
      case C2S::Instantiate: {
        bool roomObject = r.Bool();
        std::vector<int> ids = r.Ints();
        std::string name = r.Str();
        Vector3 pos = r.Vec3();
        Quaternion rot = r.Quat();
        r.F64();
        size_t n = r.Count(1);
        std::vector<NetValue> data;
        for (size_t i = 0; i < n && r.ok(); ++i) data.push_back(r.Value());
        if (!r.ok()) return Malformed(static_cast<uint8_t>(S2C::Relay));
        if (ids.empty()) return;
        if (c.FindView(ids[0])) {
          Debug::LogWarning("Network instantiate of \"" + name + "\": view " + std::to_string(ids[0]) + " exists already");
          return;
        }
        if (!FindTemplate(name)) {
          Debug::LogError("Network instantiate of \"" + name + "\" failed: no such template");
          return;
        }
        DoInstantiate(impl, name, pos, rot, &ids, roomObject ? 0 : sender, sender, nullptr, localActor, data);
        break;
      }
      case C2S::Destroy: {
        std::vector<int> ids = r.Ints();
        if (!r.ok()) return Malformed(static_cast<uint8_t>(S2C::Relay));
        if (ids.empty()) return;
        if (NetworkView* v = c.FindView(ids[0])) Kelt::Destroy(&v->gameObject());
        break;
      }
      case C2S::Transfer: {
        int viewId = r.I32();
        int owner = r.I32();
        if (!r.ok()) return Malformed(static_cast<uint8_t>(S2C::Relay));
        if (NetworkView* v = c.FindView(viewId)) v->SetOwnerInternal(owner);
        break;
      }
      case C2S::Event: {
        NetEvent e;
        e.code = r.U8();
        e.reliable = r.Bool();
        r.U8();
        r.Ints();
        e.payload = r.Value();
        if (!r.ok()) return Malformed(static_cast<uint8_t>(S2C::Relay));
        if (!e.payload.isNull() && !e.payload.Is<NetTable>()) e.payload = NetValue();
        e.senderActor = sender;
        ForListeners(impl, [&](NetworkListener& l) { l.OnEvent(e); });
        size_t n = impl.eventCallbacks.size();
        for (size_t i = 0; i < n && i < impl.eventCallbacks.size(); ++i) {
          auto fn = impl.eventCallbacks[i].second;  // copy: the callback may remove itself
          if (fn) fn(e);
        }
        std::erase_if(impl.eventCallbacks, [](const auto& p) { return !p.second; });
        break;
      }
      case C2S::Stream: {
        uint32_t seq = static_cast<uint32_t>(r.VarU());
        double sent = r.F64();
        size_t nViews = r.Count(2);
        for (size_t i = 0; i < nViews && r.ok(); ++i) {
          int viewId = r.I32();
          size_t nValues = r.Count(1);
          auto& values = impl.stream.values();
          values.clear();
          for (size_t k = 0; k < nValues && r.ok(); ++k) {
            values.emplace_back();
            r.Value(values.back());
          }
          if (!r.ok()) break;
          NetworkView* v = c.FindView(viewId);
          if (!v || v->controllerActorNr() != sender) continue;  // gone, or a stale writer
          if (v->lastStreamSender_ == sender && seq <= v->lastStreamSeq_) continue;  // older than what we showed
          v->lastStreamSender_ = sender;
          v->lastStreamSeq_ = seq;
          impl.stream.ResetForRead();
          v->Serialize(impl.stream, NetMessageInfo{sender, senderPlayer, sent, v});
        }
        if (!r.ok()) return Malformed(static_cast<uint8_t>(S2C::Relay));
        break;
      }
      default: Malformed(static_cast<uint8_t>(S2C::Relay)); break;
    }
  }
};

void NetworkClient::OnNetworkPhase() {
  Dispatcher d{*this, *impl_, room_, localActor_, playerView_, state_, roomList_, lobbyStats_, friends_, currentRegion_, stats_};
  // Only what arrived before this phase: messages queued by handlers wait
  // for the next one (offline events come back "through the service").
  size_t budget = impl_->inbox.size();
  while (true) {
    if (queueRunning_ && !impl_->held.empty()) {
      auto msg = std::move(impl_->held.front());
      impl_->held.pop_front();
      d.Dispatch(msg);
      impl_->Recycle(std::move(msg));
      continue;
    }
    if (budget == 0 || impl_->inbox.empty()) break;
    --budget;
    auto msg = std::move(impl_->inbox.front());
    impl_->inbox.pop_front();
    if (!msg.empty() && IsRoomTraffic(msg[0]) && !queueRunning_) {
      if (state_ == ClientState::Joined) impl_->held.push_back(std::move(msg));
      continue;
    }
    d.Dispatch(msg);
    impl_->Recycle(std::move(msg));
  }
  // Clock: re-synchronise now and then.
  if (!offline_ && impl_->link && state_ != ClientState::Connecting && state_ != ClientState::Disconnected) {
    double local = device_.localClock();
    if (local >= impl_->nextTimeRequest) {
      impl_->nextTimeRequest = local + kTimeRequestInterval;
      Msg m(C2S::TimeRequest);
      m.w.F64(local);
      KELT_SEND(m, true);
    }
  }
}

void NetworkClient::OnLateFrame() {
  if (offline_ || state_ != ClientState::Joined || !impl_->link) return;
  double now = device_.localClock();
  if (now < impl_->nextStreamTime) return;
  double period = 1.0 / settings_.sendRate;
  impl_->nextStreamTime = impl_->nextStreamTime + period > now ? impl_->nextStreamTime + period : now + period;
  if (room_.playerCount <= 1) return;
  auto& buf = impl_->scratch;
  buf.clear();
  Writer w(buf);
  w.U8(static_cast<uint8_t>(C2S::Stream));
  w.VarU(++impl_->streamSeq);
  double t = time();
  w.F64(t);
  size_t countPos = buf.size();
  w.U8(0);  // view count, patched below (at most 127 views per message)
  int count = 0;
  for (auto& [id, ref] : impl_->views) {
    NetworkView* v = ref.get();
    if (!v || !v->hasObserved() || !v->isMine() || !v->isActiveAndEnabled()) continue;
    impl_->stream.ResetForWrite();
    v->Serialize(impl_->stream, NetMessageInfo{localActor_, localPlayer(), t, v});
    w.VarI(id);
    w.VarU(impl_->stream.count());
    for (auto& val : impl_->stream.values()) w.Value(val);
    if (++count == 127) break;
  }
  if (count == 0) return;
  buf[countPos] = static_cast<uint8_t>(count);
  if (connector_) {
    stats_.messagesSent++;
    stats_.bytesSent += buf.size();
    connector_->Send(impl_->link, buf, false);
  }
}

// ---------------------------------------------------------------------------
// NetworkView

KELT_REGISTER_COMPONENT(NetworkView);

NetworkClient* NetworkView::client() const { return &NetworkClient::Of(gameObject().device()); }

void NetworkView::Awake() {
  awake_ = true;
  registeredId_ = viewID;
  if (viewID) client()->RegisterView(*this);
}

void NetworkView::OnDestroy() {
  if (registeredId_) client()->UnregisterView(*this, registeredId_);
  registeredId_ = 0;
}

void NetworkView::SetNetworkIdentity(int id, int owner, int creator, std::vector<NetValue> data) {
  if (registeredId_) client()->UnregisterView(*this, registeredId_);
  registeredId_ = 0;
  viewID = id;
  owner_ = owner;
  creator_ = creator;
  data_ = std::move(data);
  if (awake_ && id) {
    registeredId_ = id;
    client()->RegisterView(*this);
  }
}

int NetworkView::controllerActorNr() const {
  NetworkClient* c = client();
  if (!c->inRoom()) return owner_;
  if (owner_ != 0 && c->FindPlayer(owner_)) return owner_;
  return c->room()->masterClientId;
}

const NetPlayer* NetworkView::owner() const { return owner_ ? client()->FindPlayer(owner_) : nullptr; }

bool NetworkView::isMine() const {
  NetworkClient* c = client();
  if (!c->inRoom()) return false;
  int me = c->localActorNumber();
  return me != 0 && controllerActorNr() == me;
}

void NetworkView::RPC(std::string_view method, RpcTarget target, std::initializer_list<NetValue> args) {
  client()->SendRpc(*this, method, target, 0, NetArgs(args.begin(), args.size()));
}
void NetworkView::RPC(std::string_view method, RpcTarget target, NetArgs args) {
  client()->SendRpc(*this, method, target, 0, args);
}
void NetworkView::RPC(std::string_view method, int targetActor, std::initializer_list<NetValue> args) {
  if (targetActor == 0) return;
  client()->SendRpc(*this, method, RpcTarget::Others, targetActor, NetArgs(args.begin(), args.size()));
}
void NetworkView::RPC(std::string_view method, int targetActor, NetArgs args) {
  if (targetActor == 0) return;
  client()->SendRpc(*this, method, RpcTarget::Others, targetActor, args);
}

void NetworkView::AddRpc(std::string name, RpcHandler handler) {
  for (auto& [n, h] : rpcs_)
    if (n == name) {
      h = std::move(handler);
      return;
    }
  rpcs_.emplace_back(std::move(name), std::move(handler));
}
void NetworkView::RemoveRpc(std::string_view name) {
  std::erase_if(rpcs_, [&](const auto& p) { return p.first == name; });
}
const RpcHandler* NetworkView::FindRpc(std::string_view name) const {
  for (auto& [n, h] : rpcs_)
    if (n == name) return &h;
  return nullptr;
}

void NetworkView::AddObserved(Component& c, NetworkObserved& observed) {
  for (auto& o : observed_)
    if (o.component.raw() == &c) return;
  observed_.push_back({Ref<Component>(&c), &observed});
}
void NetworkView::RemoveObserved(const Component& c) {
  std::erase_if(observed_, [&](const Observed& o) { return o.component.raw() == &c; });
}

void NetworkView::Serialize(NetStream& s, const NetMessageInfo& info) {
  for (auto& o : observed_) {
    Component* c = o.component.get();
    if (!c || !c->isActiveAndEnabled()) continue;
    o.observed->OnNetworkSerialize(s, info);
  }
}

void NetworkView::TransferOwnership(int actorNumber) { client()->SendTransfer(*this, actorNumber); }

}  // namespace Kelt

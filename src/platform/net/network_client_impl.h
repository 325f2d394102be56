// The network client's hidden state and the helpers its three source files
// share: network.cpp (connection, rooms, properties, events),
// network_dispatch.cpp (messages received from the service),
// network_views.cpp (views, network objects, remote calls, streams) and
// network_move.cpp (joining a room on another room server).
// Internal to kelt::platform; nothing outside src/platform/net includes it.
#pragma once

#include "platform/engine/log.h"
#include "platform/net/network.h"
#include "platform/net/network_codec.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>

namespace Kelt {

// Local writes still on their way to the service, by (target, key): the
// sequence number of the latest. A map, so a write of thousands of keys
// costs no more per key than a small one.
using PendingWrites = std::map<std::pair<int, std::string>, uint32_t, std::less<>>;

// A first-in first-out list of message buffers that keeps its storage, so
// steady traffic through it allocates nothing.
class BufferQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }
  std::vector<uint8_t>& front() { return items_[head_]; }
  void push_back(std::vector<uint8_t>&& b) { items_.push_back(std::move(b)); }
  // The front is taken (moved from) before it is popped.
  void pop_front() {
    if (++head_ == items_.size()) {
      clear();
    } else if (head_ >= 64 && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }

 private:
  std::vector<std::vector<uint8_t>> items_;
  size_t head_ = 0;
};

// The endpoint of a link that is not the client itself: the link to
// another room server while the client joins a room there holds what that
// server sends until the join is decided; once the client has moved, it
// passes every message straight on.
class LinkInbox final : public NetworkEndpoint {
 public:
  explicit LinkInbox(NetworkClient& client) : client_(client) {}
  void OnReceive(std::span<const uint8_t> message) override {
    if (forward) client_.OnReceive(message);
    else held.emplace_back(message.begin(), message.end());
  }
  void OnConnectorGone(NetworkConnector& connector) override { client_.OnConnectorGone(connector); }

  bool forward = false;
  std::vector<std::vector<uint8_t>> held;

 private:
  NetworkClient& client_;
};

// A join on another room server under way: connect there, take the
// session, join the room; the client stays on its own server until then.
struct ServerMove {
  std::unique_ptr<LinkInbox> inbox;
  uint32_t link = 0;
  std::string address, room, password;
  double deadline = 0.0;  // local clock
  bool onMaster = false;  // the other server took the session
  size_t read = 0;        // messages of inbox->held looked at
  std::string userId, region;
  // The other server's clock, from the answer to the request sent with the join.
  bool haveClock = false;
  double clockOffset = 0.0, rtt = 0.0;
};

struct NetworkClient::Impl {
  uint32_t link = 0;
  // The endpoint of `link` when the client moved to another server (null
  // when the link's endpoint is the client itself).
  std::unique_ptr<LinkInbox> linkInbox;
  std::unique_ptr<ServerMove> move;
  // Messages from the service (or synthesised locally), oldest first.
  BufferQueue inbox;
  // Room traffic held while the queue is off.
  BufferQueue held;
  // Spent buffers of received and sent messages, reused.
  std::vector<std::vector<uint8_t>> freeBuffers;
  std::vector<std::unique_ptr<NetPlayer>> players;
  std::map<int, Ref<NetworkView>> views;
  // The views this client streams (observed ones it controls), in id order:
  // rebuilt when a view, an owner, the members, the master or the local
  // actor changed, so a send tick does not walk every view of the room.
  std::vector<std::pair<int, Ref<NetworkView>>> ownViews;
  uint64_t viewsVersion = 1, ownViewsVersion = 0;
  int ownViewsActor = -1, ownViewsMaster = -1;
  std::vector<NetworkListener*> listeners;
  bool listenersDirty = false;
  // Shared so that a dispatch holds a callback alive without copying it
  // (a copy of a capturing function may allocate); null once removed.
  std::vector<std::pair<int, std::shared_ptr<std::function<void(const NetEvent&)>>>> eventCallbacks;
  int nextEventCallback = 1;
  PendingWrites pendingWrites;
  // Nodes of answered writes, reused for the next ones (a node per key would
  // otherwise be allocated for every write and freed at its echo).
  std::vector<PendingWrites::node_type> spareWriteNodes;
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
  // Argument lists of received calls and received events, reused with the
  // values they held (a handler may receive calls of its own while its list
  // is in use). The decoder refills those values in place, and never a
  // table a handler kept a copy of (see netcodec::Reader::Value).
  std::vector<std::vector<NetValue>> argLists;
  std::vector<NetEvent> spareEvents;
  std::vector<NetTable> spareTables;  // received property changes
  // Room state at the moment a room traffic message is dispatched.
  bool dispatching = false;

  std::vector<uint8_t> TakeBuffer() {
    if (freeBuffers.empty()) return netcodec::NewMessageBuffer();
    auto b = std::move(freeBuffers.back());
    freeBuffers.pop_back();
    b.clear();
    return b;
  }
  void Recycle(std::vector<uint8_t>&& b) {
    if (freeBuffers.size() < 256) freeBuffers.push_back(std::move(b));
  }
  std::vector<NetValue> TakeArgs() {
    if (argLists.empty()) return {};
    auto a = std::move(argLists.back());
    argLists.pop_back();
    return a;
  }
  void GiveArgs(std::vector<NetValue>&& a) {
    if (argLists.size() < 16) argLists.push_back(std::move(a));
  }
  void NotePendingWrite(int target, const std::string& key, uint32_t seq) {
    if (spareWriteNodes.empty()) {
      pendingWrites[{target, key}] = seq;
      return;
    }
    PendingWrites::node_type node = std::move(spareWriteNodes.back());
    spareWriteNodes.pop_back();
    node.key().first = target;
    node.key().second.assign(key);
    node.mapped() = seq;
    auto placed = pendingWrites.insert(std::move(node));
    if (!placed.inserted) {
      placed.position->second = seq;
      spareWriteNodes.push_back(std::move(placed.node));
    }
  }
  void ForgetPendingWrite(PendingWrites::iterator it) {
    if (spareWriteNodes.size() < 64) spareWriteNodes.push_back(pendingWrites.extract(it));
    else pendingWrites.erase(it);
  }
  NetTable TakeTable() {
    if (spareTables.empty()) return {};
    NetTable t = std::move(spareTables.back());
    spareTables.pop_back();
    return t;
  }
  void GiveTable(NetTable&& t) {
    if (spareTables.size() < 16) spareTables.push_back(std::move(t));
  }
  NetEvent TakeEvent() {
    if (spareEvents.empty()) return {};
    NetEvent e = std::move(spareEvents.back());
    spareEvents.pop_back();
    return e;
  }
  void GiveEvent(NetEvent&& e) {
    if (spareEvents.size() < 16) spareEvents.push_back(std::move(e));
  }
};

namespace netclient {

constexpr double kTimeRequestInterval = 5.0;
constexpr uint8_t kTargetPlayer = 100;

inline void LogWarn(const std::string& s) { Debug::LogWarning(s); }
inline uint8_t TargetCode(RpcTarget t) { return static_cast<uint8_t>(t); }

// One client-to-service message being written, in one of the client's
// spent buffers (the service copies what it is sent).
struct Msg {
  NetworkClient::Impl& impl;
  std::vector<uint8_t> bytes;
  netcodec::Writer w{bytes};
  Msg(NetworkClient::Impl& i, netcodec::C2S type) : impl(i), bytes(i.TakeBuffer()) { w.U8(static_cast<uint8_t>(type)); }
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;
  ~Msg() { impl.Recycle(std::move(bytes)); }
};

void SendRaw(NetworkClient& c, NetworkConnector* conn, uint32_t link, const std::vector<uint8_t>& bytes, bool reliable,
             NetworkClient::Stats& stats);

// Queues a message as if the service had sent it (offline mode and local
// results that still go through the network phase).
inline void PushLocal(NetworkClient::Impl& impl, std::vector<uint8_t> bytes) { impl.inbox.push_back(std::move(bytes)); }

std::vector<uint8_t> Encode(netcodec::S2C type, const std::function<void(netcodec::Writer&)>& body);

// Runs fn on every listener, in the order added; safe against removal during the walk.
template <class F>
void ForListeners(NetworkClient::Impl& impl, F&& fn) {
  size_t n = impl.listeners.size();
  for (size_t i = 0; i < n && i < impl.listeners.size(); ++i)
    if (NetworkListener* l = impl.listeners[i]) fn(*l);
  if (impl.listenersDirty) {
    impl.listeners.erase(std::remove(impl.listeners.begin(), impl.listeners.end(), nullptr), impl.listeners.end());
    impl.listenersDirty = false;
  }
}

void RebuildPlayerView(NetworkClient::Impl& impl, std::vector<const NetPlayer*>& view);
// Leaving the room: network objects go, the views lose their owners.
void ClearRoomState(NetworkClient& c, NetworkClient::Impl& impl, NetRoom& room, int& localActor,
                    std::vector<const NetPlayer*>& view);
NetPlayer* FindPlayerMut(NetworkClient::Impl& impl, int actor);
GameObject* DoInstantiate(NetworkClient::Impl& impl, std::string_view templateName, const Vector3& pos,
                          const Quaternion& rot, const std::vector<int>* ids, int owner, int creator,
                          std::vector<int>* allocated, int localActor, const std::vector<NetValue>& data,
                          double createdAt);
void RunRpc(NetworkView& v, std::string_view method, NetArgs args, const NetMessageInfo& info);
// Gives up a join on another server under way (the client disconnects, or is gone).
void AbortMove(NetworkClient& c, NetworkClient::Impl& impl, NetworkClient::Stats& stats);

}  // namespace netclient

// Sends one message from inside a NetworkClient member.
#define KELT_SEND(msg, reliable) netclient::SendRaw(*this, connector_, impl_->link, (msg).bytes, reliable, stats_)

}  // namespace Kelt

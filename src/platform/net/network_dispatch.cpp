/*
 * Turns the service's messages into changes of the client's connection, clock, lobby, room and
 * player state, and tells the listeners. OnReceive merely queues a copy; OnNetworkPhase later
 * drains the queue through a Dispatcher, which picks a handler by the leading type byte: Dispatch
 * for service answers, DispatchRoom for traffic of the joined room, DispatchRelay for what a
 * client sent through the service. Apart from streams, a handler decodes its whole message and
 * checks ok() before it touches client state, so a truncated message changes nothing. Room traffic
 * that comes while the message queue is off waits in impl's held list.
 */
#include "platform/net/network_client_impl.h"

#include "platform/engine/scene.h"

#include <cmath>

namespace Kelt {

using namespace netcodec;
using namespace netclient;

// --- receiving --------------------------------------------------------------

void NetworkClient::OnReceive(std::span<const uint8_t> message) {
  // Counted on arrival, so messages that later turn out malformed or stale are in these totals
  // too.
  stats_.messagesReceived++;
  stats_.bytesReceived += message.size();
  auto b = impl_->TakeBuffer();
  // The bytes are copied because dispatch happens in a later phase, after the caller's span may be
  // gone. A pooled buffer that is too small grows to at least double: 300 bytes into a capacity of
  // 256 reserves 512.
  AssignMessage(b, message);
  impl_->inbox.push_back(std::move(b));
}

namespace {

// Fields are read in wire order and without checks; after a failure the rest come back zero or
// empty, so the caller must test ok() before it uses the player.
void ReadPlayer(Reader& r, NetPlayer& p) {
  p.actorNumber = r.I32();
  p.nickName = r.Str();
  p.userId = r.Str();
  p.properties = r.Table();
}

// Decodes n values into `values`, each into the storage the list held from
// the last message (see Reader::Value); the list ends with the values read.
void DecodeValuesInPlace(Reader& r, size_t n, std::vector<NetValue>& values) {
  // With five values held and n = 3, the first three are overwritten in place and the last two
  // dropped. If the reader fails, the value it failed on still counts as used, so callers must
  // check ok() before they trust the list.
  size_t used = 0;
  for (; used < n && r.ok(); ++used) {
    // The list grows one value at a time as decoding succeeds, not to n up front.
    if (used == values.size()) values.emplace_back();
    r.Value(values[used]);
  }
  values.resize(used);
}

}  // namespace

// Decodes one message at a time against the client's own members, held by reference so that each
// change is seen at once by handlers calling back into the client. It is an aggregate filled by
// position in OnNetworkPhase: a field added or moved here must be added or moved there as well.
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
  std::string& userId;
  NetworkClient::Stats& stats;

  void Malformed(uint8_t type) {
    stats.dropped++;
    Debug::LogWarning("Malformed message (type " + std::to_string(type) + ") from the networking service dropped");
  }

  // The local write of this key still on its way to the service, if any.
  PendingWrites::iterator PendingWriteOf(int target, const std::string& key) {
    return impl.pendingWrites.find(std::pair<int, std::string>(target, key));
  }

  // Merges a property change into the room's table (target 0) or a member's (target is the actor
  // number), leaving out keys that have a local write in flight. A target that is not in the room
  // is ignored. The caller's table is left as it was, so listeners can still be given the full
  // change.
  void ApplyProps(int target, int writer, uint32_t seq, const NetTable& changes) {
    NetTable* table = nullptr;
    NetPlayer* p = nullptr;
    if (target == 0) table = &room.properties;
    else if ((p = FindPlayerMut(impl, target))) table = &p->properties;
    if (!table) return;
    // With nothing in flight no key can conflict, so the filtered copy is skipped.
    if (impl.pendingWrites.empty()) return table->Merge(changes);
    NetTable apply = impl.TakeTable();
    apply.clear();
    for (auto& [k, v] : changes) {
      auto it = PendingWriteOf(target, k);
      if (it != impl.pendingWrites.end()) {
        // A later local write of this key is still on its way: it is newer
        // in the service's order than this change, so keep the local value.
        if (writer == localActor && seq >= it->second) impl.ForgetPendingWrite(it);
        continue;
      }
      apply.Set(k, v);
    }
    table->Merge(apply);
    impl.GiveTable(std::move(apply));
  }

  // Handles one message from the service. The reader and the string views taken from it point into
  // `msg`, so the buffer must stay untouched until this returns.
  void Dispatch(std::span<const uint8_t> msg) {
    Reader r(msg);
    uint8_t type = r.U8();
    // Reading the type fails only on an empty message, which is passed over without being counted
    // as dropped.
    if (!r.ok()) return;
    switch (static_cast<S2C>(type)) {
      case S2C::Connected: {
        std::string id = r.Str();
        if (!r.ok()) return Malformed(type);
        userId = std::move(id);
        // A local player that exists already holds its own copy of the id, which has to follow the
        // one the service assigned.
        for (auto& p : impl.players)
          if (p->isLocal) p->userId = userId;
        ForListeners(impl, [](NetworkListener& l) { l.OnConnected(); });
        break;
      }
      case S2C::ConnectedToMaster: {
        std::string reg = r.Str();
        if (!r.ok()) return Malformed(type);
        if (!c.offlineMode()) region = reg;
        // Reaching the master ends a connect, a join, a leave or a stay in a room. In other
        // states, such as JoiningLobby or Disconnected, the state stays as it is and the check
        // below returns without telling the listeners.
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
        // The teardown runs just once, but listeners are told even if the client is disconnected
        // already. They are called last, so they find the link closed and the state settled.
        if (state != ClientState::Disconnected) {
          AbortMove(c, impl, stats);
          if (c.connector() && impl.link) c.connector()->Close(impl.link);
          impl.link = 0;
          ClearRoomState(c, impl, room, localActor, playerView);
          state = ClientState::Disconnected;
        }
        ForListeners(impl, [&](NetworkListener& l) { l.OnDisconnected(cause); });
        break;
      }
      case S2C::TimeResponse: {
        // Offset example: sent at local 10.0, answered with server time 500.05, received at local
        // 10.1. The round trip is 0.1, the server clock now reads about 500.05 + 0.05 = 500.1, and
        // the offset becomes 500.1 - 10.1 = 490.
        double sentLocal = r.F64();
        double server = r.F64();
        if (!r.ok()) return Malformed(type);
        // c.time() includes the offset once there is a clock, so it is taken off again;
        // `sentLocal` is a local reading, and the two must be on the same clock to be subtracted.
        double now = c.time() - (impl.haveClock ? impl.clockOffset : 0.0);  // local clock
        double rtt = std::max(0.0, now - sentLocal);
        // Smoothed for display and the like, apart from the clock choice below: 0.10 followed by a
        // sample of 0.20 gives 0.07 + 0.06 = 0.13. Zero means no sample yet, so the first is taken
        // whole.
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
        // Room lists arrive as changes to the list held, so it must start empty or rooms from an
        // earlier lobby stay would linger.
        roomList.clear();
        ForListeners(impl, [](NetworkListener& l) { l.OnJoinedLobby(); });
        break;
      case S2C::LeftLobby:
        if (state == ClientState::JoinedLobby) state = ClientState::ConnectedToMaster;
        roomList.clear();
        ForListeners(impl, [](NetworkListener& l) { l.OnLeftLobby(); });
        break;
      case S2C::RoomList: {
        // Each entry takes at least four bytes, so the count is limited by what the message holds:
        // with 40 bytes left, more than 10 entries fails. That bounds the allocation on the next
        // line.
        size_t n = r.Count(4);
        std::vector<RoomInfo> delta(n);
        for (auto& info : delta) {
          info.name = r.Str();
          uint8_t f = r.U8();
          // Bit 1 is open, bit 2 visible, bit 4 removed, so 3 is an open, visible room and 4 one
          // to take off the list.
          info.isOpen = f & 1;
          info.isVisible = f & 2;
          info.removedFromList = f & 4;
          info.maxPlayers = r.I32();
          info.playerCount = r.I32();
          info.customProperties = r.Table();
          info.serverAddress = r.Str();
        }
        if (!r.ok()) return Malformed(type);
        // Rooms are matched by name: a known one is replaced whole, a new one is added at the end,
        // and the removal of an unknown one does nothing. Listeners then get the changes, not the
        // full list.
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
        // The room and its players are built in locals and moved into the client only after the
        // checks below, so a malformed or unwanted answer leaves the present state alone.
        NetRoom nr;
        nr.name = r.Str();
        nr.maxPlayers = r.I32();
        uint8_t f = r.U8();
        // Four flags share the byte: 11 (1 + 2 + 8) is an open, visible room that publishes user
        // ids and does not clean up on leave.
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
          // These flags are not sent per player; they are derived from the local actor number and
          // the master's, both in this same message.
          p->isLocal = p->actorNumber == me;
          p->isMasterClient = p->actorNumber == room.masterClientId;
          if (p->isLocal) p->userId = c.userId();
        }
        room.playerCount = static_cast<int>(impl.players.size());
        RebuildPlayerView(impl, playerView);
        impl.nextViewSub = 1;
        // Writes still pending belong to an earlier room; left here, they would mask this room's
        // values for the same target and key.
        impl.pendingWrites.clear();
        state = ClientState::Joined;
        impl.nextStreamTime = -1e300;
        // The creator gets both calls, OnCreatedRoom first. The state is Joined by then, so
        // handlers can already act in the room.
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
        // The three failures share one layout and differ only in the callback. The state steps
        // back only from Joining, so a late failure cannot undo a newer state.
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
        // The room is cleared before the listeners run, so OnLeftRoom handlers already see the
        // client out of it.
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
            // Only pending writes up to the refused one are forgotten. If 7 is refused while 9 is
            // pending for the same key, 9 stays, and ApplyProps then keeps its local value over
            // the service's.
            auto it = PendingWriteOf(target, k);
            if (it != impl.pendingWrites.end() && it->second <= seq) impl.ForgetPendingWrite(it);
          }
          ApplyProps(target, -1, 0, current);
        }
        ForListeners(impl, [&](NetworkListener& l) { l.OnPropertiesWriteRefused(target, attempted); });
        break;
      }
      default:
        // Types from 64 up go to DispatchRoom, which rejects those it does not know; an unknown
        // type below that is malformed.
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
        // A player already in the list is neither added twice nor announced again.
        if (FindPlayerMut(impl, p->actorNumber)) return;
        // Points at the player itself, not at the list's slot, so it stays good when the vector
        // reallocates.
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
        // Listeners run before the removal, so they can still read the leaving player and find
        // them in the room.
        ForListeners(impl, [&](NetworkListener& l) { l.OnPlayerLeftRoom(*p); });
        // A listener may have left the room or disconnected; the list is then no longer this
        // handler's to edit. For the same reason the player is looked up again by number below,
        // not through `p`.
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
        // The flag is recomputed for all players, so the old master loses it in the same pass,
        // before listeners are told.
        for (auto& x : impl.players) x->isMasterClient = x->actorNumber == actor;
        ForListeners(impl, [&](NetworkListener& l) { l.OnMasterClientSwitched(*p); });
        break;
      }
      case S2C::PropertiesChanged: {
        int target = r.I32();
        int writer = r.I32();
        uint32_t seq = static_cast<uint32_t>(r.VarU());
        NetTable changes = impl.TakeTable();  // decoded into reused storage
        r.TableInto(changes);
        if (!r.ok()) {
          impl.GiveTable(std::move(changes));
          return Malformed(static_cast<uint8_t>(type));
        }
        // The table is updated before the callbacks. Listeners get `changes` as sent, including
        // keys whose table value ApplyProps kept because of a pending local write.
        ApplyProps(target, writer, seq, changes);
        if (target == 0) {
          ForListeners(impl, [&](NetworkListener& l) { l.OnRoomPropertiesUpdate(changes); });
        } else if (NetPlayer* p = FindPlayerMut(impl, target)) {
          ForListeners(impl, [&](NetworkListener& l) { l.OnPlayerPropertiesUpdate(*p, changes); });
        }
        impl.GiveTable(std::move(changes));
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
        // Objects are collected first and destroyed after the loop, so destruction cannot disturb
        // the walk over impl.views. Views with owner 0 are room objects and outlive their creator.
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

  // Handles a client's message as the service passed it on; `r` stands just after the inner type.
  // The sender may no longer be in the player list, in which case senderPlayer is null and is
  // handed on as null. Malformed reports all of these under the Relay type.
  void DispatchRelay(int sender, C2S type, Reader& r) {
    const NetPlayer* senderPlayer = FindPlayerMut(impl, sender);
    switch (type) {
      case C2S::Rpc: {
        // Two fields of the sent call that the receiver does not use; they must still be read to
        // reach the view id.
        r.U8();
        r.I32();
        int viewId = r.I32();
        const std::string_view method = r.StrView();  // the message outlives the call
        double sent = r.F64();
        size_t n = r.Count(1);
        std::vector<NetValue> args = impl.TakeArgs();
        DecodeValuesInPlace(r, n, args);
        // The view is looked up only once the whole message has decoded. The arguments go back to
        // the pool before either early exit, so their storage is reused on failure too.
        NetworkView* v = r.ok() ? c.FindView(viewId) : nullptr;
        if (r.ok() && v) RunRpc(*v, method, args, NetMessageInfo{sender, senderPlayer, sent, v});
        impl.GiveArgs(std::move(args));
        if (!r.ok()) return Malformed(static_cast<uint8_t>(S2C::Relay));
        if (!v)
          Debug::LogWarning("Remote call \"" + std::string(method) + "\" for unknown view " + std::to_string(viewId) +
                            " dropped");
        break;
      }
      case C2S::Instantiate: {
        bool roomObject = r.Bool();
        std::vector<int> ids = r.Ints();
        std::string name = r.Str();
        Vector3 pos = r.Vec3();
        Quaternion rot = r.Quat();
        double createdAt = r.F64();
        size_t n = r.Count(1);
        std::vector<NetValue> data;
        for (size_t i = 0; i < n && r.ok(); ++i) data.push_back(r.Value());
        if (!r.ok()) return Malformed(static_cast<uint8_t>(S2C::Relay));
        if (ids.empty()) return;
        // The first id stands for the whole object: if it is in use, the instantiate is refused
        // before anything is created.
        if (c.FindView(ids[0])) {
          Debug::LogWarning("Network instantiate of \"" + name + "\": view " + std::to_string(ids[0]) + " exists already");
          return;
        }
        if (!FindTemplate(name)) {
          Debug::LogError("Network instantiate of \"" + name + "\" failed: no such template");
          return;
        }
        // A creation time that is no number would poison every clock check made with it.
        if (!std::isfinite(createdAt)) createdAt = c.time();
        // A room object gets owner 0, others the sender; the sender is passed as creator in both
        // cases, which is what DestroyPlayerObjects compares.
        DoInstantiate(impl, name, pos, rot, &ids, roomObject ? 0 : sender, sender, nullptr, localActor, data, createdAt);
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
        // The payload is decoded into a reused event (see Impl::TakeEvent).
        NetEvent e = impl.TakeEvent();
        e.code = r.U8();
        e.reliable = r.Bool();
        r.U8();
        r.SkipInts();  // the service's addressing
        r.Value(e.payload);
        if (!r.ok()) {
          impl.GiveEvent(std::move(e));
          return Malformed(static_cast<uint8_t>(S2C::Relay));
        }
        // Listeners and callbacks can count on a payload that is null or a table; a value of
        // another kind is replaced by null.
        if (!e.payload.isNull() && !e.payload.Is<NetTable>()) e.payload = NetValue();
        e.senderActor = sender;
        ForListeners(impl, [&](NetworkListener& l) { l.OnEvent(e); });
        size_t n = impl.eventCallbacks.size();
        // The count is taken first, so a callback added during this event is not called for it;
        // the second bound covers a list that shrinks meanwhile. Entries with no function are
        // skipped and swept out after the loop, which keeps the indexes steady while it runs.
        for (size_t i = 0; i < n && i < impl.eventCallbacks.size(); ++i) {
          auto fn = impl.eventCallbacks[i].second;  // a second owner: the callback may remove itself
          if (fn) (*fn)(e);
        }
        std::erase_if(impl.eventCallbacks, [](const auto& p) { return !p.second; });
        impl.GiveEvent(std::move(e));
        break;
      }
      case C2S::Stream: {
        uint32_t seq = static_cast<uint32_t>(r.VarU());
        double sent = r.F64();
        size_t nViews = r.Count(2);
        // Views are served one by one as they decode, so those ahead of a truncated entry have had
        // their update. An entry's values are decoded even when its view is skipped, since that is
        // the way to reach the next entry.
        for (size_t i = 0; i < nViews && r.ok(); ++i) {
          int viewId = r.I32();
          size_t nValues = r.Count(1);
          DecodeValuesInPlace(r, nValues, impl.stream.values());
          if (!r.ok()) break;
          NetworkView* v = c.FindView(viewId);
          if (!v || v->controllerActorNr() != sender) continue;  // gone, or a stale writer
          // Numbers are compared only within one sender: after 41 from actor 3, its 40 or 41 is
          // skipped and 42 is shown, while the first update from a new controller passes whatever
          // its number.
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

// Runs once per network phase: advances a move in progress, dispatches what has arrived, then asks
// for the time if that is due.
void NetworkClient::OnNetworkPhase() {
  AdvanceMove();
  Dispatcher d{*this, *impl_, room_, localActor_, playerView_, state_, roomList_, lobbyStats_, friends_, currentRegion_, userId_, stats_};
  // Only what arrived before this phase: messages queued by handlers wait
  // for the next one (offline events come back "through the service").
  size_t budget = impl_->inbox.size();
  while (true) {
    // Checked on each turn because a handler can switch the queue on or off. Held messages are
    // older than what is left in the inbox, so they go first to keep room traffic in order, and
    // they do not use up the budget.
    if (queueRunning_ && !impl_->held.empty()) {
      auto msg = std::move(impl_->held.front());
      impl_->held.pop_front();
      d.Dispatch(msg);
      impl_->Recycle(std::move(msg));
      continue;
    }
    if (budget == 0 || impl_->inbox.empty()) break;
    --budget;
    // Taken off the queue before dispatch, since handlers may change the inbox; recycled only
    // afterwards, since handlers read strings in place from it.
    auto msg = std::move(impl_->inbox.front());
    impl_->inbox.pop_front();
    // Service messages below the room range, such as Disconnected or LeftRoom, are dispatched even
    // while the queue is off. Room traffic is set aside, or discarded if the client is not in a
    // room.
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
    // Scheduled by the device's local clock, not the synchronised one, whose jumps on a new offset
    // would shift the interval.
    if (local >= impl_->nextTimeRequest) {
      impl_->nextTimeRequest = local + kTimeRequestInterval;
      Msg m(*impl_, C2S::TimeRequest);
      // The local send time travels with the request so that the round trip can be worked out when
      // TimeResponse is handled.
      m.w.F64(local);
      KELT_SEND(m, true);
    }
  }
}

}  // namespace Kelt

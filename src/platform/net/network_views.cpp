/*
 * Ties networked scene objects to the client that sends for them. Views enter a map by id when
 * they awake or receive an identity. Instantiation, destruction, remote calls and ownership
 * changes act on the local objects and are also written as messages to the link; offline mode
 * keeps the local half and sends nothing. Once per send period the late frame streams the state of
 * the views this client controls. Registration, owner changes and changes to the observed
 * components bump a shared version number, which makes the late frame rebuild its list of own
 * views.
 */
#include "platform/net/network_client_impl.h"

#include "platform/engine/scene.h"

namespace Kelt {

using namespace netcodec;
using namespace netclient;

// --- views and objects ------------------------------------------------------

void NetworkClient::RegisterView(NetworkView& v) {
  // Id 0 means the view has no network identity, so it stays out of the map.
  if (v.viewID == 0) return;
  auto& slot = impl_->views[v.viewID];
  if (NetworkView* other = slot.get(); other && other != &v) {
    Debug::LogError("Network view id " + std::to_string(v.viewID) + " is already in use by \"" + other->name() +
                    "\"; \"" + v.name() + "\" replaces it");
  }
  // The replaced view still holds the same id; the pointer check in UnregisterView keeps its later
  // removal from erasing this new entry.
  slot = Ref<NetworkView>(&v);
  ++impl_->viewsVersion;
}

// The id is passed in because viewID may have changed since registration; callers give the id the
// view was registered under.
void NetworkClient::UnregisterView(NetworkView& v, int id) {
  auto it = impl_->views.find(id);
  if (it != impl_->views.end() && it->second.raw() == &v) impl_->views.erase(it);
  ++impl_->viewsVersion;
}

void NetworkClient::ViewsChanged() { ++impl_->viewsVersion; }

NetworkView* NetworkClient::FindView(int viewId) const {
  auto it = impl_->views.find(viewId);
  return it == impl_->views.end() ? nullptr : it->second.get();
}

// Works in two modes. With ids, the views take the sender's ids by position, so both sides must
// find the views in the same order. Without ids, new ones are taken from the local actor's block
// and returned through allocated, which must then not be null.
GameObject* netclient::DoInstantiate(NetworkClient::Impl& impl, std::string_view templateName, const Vector3& pos,
                                 const Quaternion& rot, const std::vector<int>* ids, int owner, int creator,
                                 std::vector<int>* allocated, int localActor, const std::vector<NetValue>& data,
                                 double createdAt) {
  bool failed = false;
  GameObject* go = Instantiate(templateName, pos, rot, nullptr, [&](GameObject& root) {
    auto views = root.GetComponentsInChildren<NetworkView>(true);
    if (views.empty()) Debug::LogWarning("Network-instantiated \"" + std::string(templateName) + "\" has no NetworkView");
    for (size_t i = 0; i < views.size(); ++i) {
      int id = 0;
      if (ids) {
        // A view beyond the end of the sender's list keeps id 0 and so is not registered.
        if (i < ids->size()) id = (*ids)[i];
      } else {
        if (impl.nextViewSub >= NetworkView::kViewIdsPerActor) {
          Debug::LogError("Out of network view ids for member " + std::to_string(localActor));
          failed = true;
          return;
        }
        // Each actor owns a block of ids, which keeps clients from colliding without asking each
        // other. With a block of 1000, actor 3 at sub-id 5 would get 3005; the check above stops
        // an id from running into the next actor's block.
        id = localActor * NetworkView::kViewIdsPerActor + impl.nextViewSub++;
        allocated->push_back(id);
      }
      views[i]->SetNetworkIdentity(id, owner, creator, data);
      views[i]->SetInstantiationTime(createdAt);
    }
    if (ids && ids->size() != views.size())
      Debug::LogError("Network-instantiated \"" + std::string(templateName) + "\" has " + std::to_string(views.size()) +
                      " views, the sender's has " + std::to_string(ids->size()));
  });
  // The callback can't cancel the instantiation, so it raises a flag and the half-identified
  // object is destroyed here.
  if (go && failed) {
    Destroy(go);
    return nullptr;
  }
  return go;
}

// Creates the object locally first, because that step allocates the ids the message carries. The
// same serverTime goes into the local views and the message, so both sides agree on the creation
// time.
static GameObject* InstantiateShared(NetworkClient& c, NetworkClient::Impl& impl, NetworkConnector* conn,
                                     NetworkClient::Stats& stats, bool offline, int localActor,
                                     std::string_view name, const Vector3& pos, const Quaternion& rot,
                                     std::vector<NetValue> data, bool roomObject, double serverTime) {
  std::vector<int> ids;
  // Owner 0 marks a room object: controllerActorNr then resolves to whoever is master client. The
  // creator is still the local actor, whose block supplies the ids.
  int owner = roomObject ? 0 : localActor;
  GameObject* go =
      DoInstantiate(impl, name, pos, rot, nullptr, owner, localActor, &ids, localActor, data, serverTime);
  if (!go) return nullptr;
  if (offline) return go;
  Msg m(impl, C2S::Instantiate);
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
  // View ids are built from the local actor number, so a room must be joined first.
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
  // The first view found decides ownership for the whole object. Outside a room there is no
  // ownership to check and the object is simply destroyed locally.
  if (inRoom() && !views[0]->isMine() && !isMasterClient()) {
    Debug::LogError("Network destroy of \"" + go.name() + "\" refused: not its owner or the master client");
    return false;
  }
  // Collected before the object is destroyed, since the message needs the ids afterwards.
  std::vector<int> ids;
  for (auto* v : views)
    if (v->viewID) ids.push_back(v->viewID);
  // The qualified name is needed: inside this class, plain Destroy finds the member function and
  // not the engine's.
  Kelt::Destroy(&go);
  if (offline_ || !inRoom()) return true;
  Msg m(*impl_, C2S::Destroy);
  m.w.Ints(ids);
  KELT_SEND(m, true);
  return true;
}

// True means the request was handed on for sending, not that the calls are already gone. Offline
// it returns false.
bool NetworkClient::RemoveBufferedRpcs(const NetworkView& view) {
  if (!inRoom() || offline_) return false;
  if (!isMasterClient() && !view.isMine()) return false;
  Msg m(*impl_, C2S::RemoveRpcs);
  m.w.VarI(view.viewID);
  KELT_SEND(m, true);
  return true;
}

void netclient::RunRpc(NetworkView& v, std::string_view method, NetArgs args, const NetMessageInfo& info) {
  const RpcHandler* h = v.FindRpc(method);
  if (!h || !*h) {
    Debug::LogWarning("Remote call \"" + std::string(method) + "\" has no handler on view " + std::to_string(v.viewID) +
                      "; dropped");
    return;
  }
  (*h)(args, info);
}

// A nonzero targetActor overrides target. Two flags are then worked out: whether to run the call
// here and whether to send it. All does both, MasterClient does one or the other, and the
// ViaServer targets are only sent, except offline, where they run directly.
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
    Msg m(*impl_, C2S::Rpc);
    // The code tells the reader whether the actor number that follows matters; for group targets
    // it is 0.
    m.w.U8(toPlayer ? kTargetPlayer : TargetCode(target));
    m.w.VarI(targetActor);
    m.w.VarI(v.viewID);
    m.w.Str(method);
    m.w.F64(now);
    m.w.VarU(args.size());
    for (auto& a : args) m.w.Value(a);
    KELT_SEND(m, true);
  }
  // Runs after the send, so calls the handler makes in turn are sent behind this one. The handler
  // sees the same timestamp as the receivers.
  if (runLocal) RunRpc(v, method, args, info);
}

void NetworkClient::SendTransfer(NetworkView& v, int newOwner) {
  if (!inRoom()) return;
  if (!v.isMine() && !isMasterClient()) {
    Debug::LogWarning("Ownership of view " + std::to_string(v.viewID) + " not transferred: not its controller");
    return;
  }
  // Applied before sending, so isMine reflects the new owner at once. Owner 0 gives the view to
  // the master client.
  v.SetOwnerInternal(newOwner);
  if (offline_) return;
  Msg m(*impl_, C2S::Transfer);
  m.w.VarI(v.viewID);
  m.w.VarI(newOwner);
  KELT_SEND(m, true);
}

void NetworkClient::OnLateFrame() {
  if (offline_ || state_ != ClientState::Joined || !impl_->link) return;
  double now = device_.localClock();
  if (now < impl_->nextStreamTime) return;
  double period = 1.0 / settings_.sendRate;
  // Keeps a steady beat but doesn't catch up after a stall. With a period of 0.1 and a due time of
  // 5.0, a frame at 5.03 sets 5.1, while one at 5.5 sets 5.6 instead of sending a burst.
  impl_->nextStreamTime = impl_->nextStreamTime + period > now ? impl_->nextStreamTime + period : now + period;
  if (room_.playerCount <= 1) return;
  auto& buf = impl_->scratch;
  buf.clear();
  Writer w(buf);
  w.U8(static_cast<uint8_t>(C2S::Stream));
  // The number is used up even if no view gets written below, so gaps in the sequence are normal.
  w.VarU(++impl_->streamSeq);
  double t = time();
  w.F64(t);
  size_t countPos = buf.size();
  w.U8(0);  // view count, patched below (at most 127 views per message)
  int count = 0;
  // isMine depends on the local actor and the master client as well as on the views, so a change
  // in any of the three values rebuilds the list.
  if (impl_->ownViewsVersion != impl_->viewsVersion || impl_->ownViewsActor != localActor_ ||
      impl_->ownViewsMaster != room_.masterClientId) {
    impl_->ownViewsVersion = impl_->viewsVersion;
    impl_->ownViewsActor = localActor_;
    impl_->ownViewsMaster = room_.masterClientId;
    impl_->ownViews.clear();
    for (auto& [id, ref] : impl_->views)
      if (NetworkView* v = ref.get(); v && v->hasObserved() && v->isMine()) impl_->ownViews.emplace_back(id, ref);
  }
  for (auto& [id, ref] : impl_->ownViews) {
    NetworkView* v = ref.get();
    // Checked again because a listed view may be gone by now, and because the list is built
    // without looking at whether the view is enabled.
    if (!v || !v->hasObserved() || !v->isMine() || !v->isActiveAndEnabled()) continue;
    impl_->stream.ResetForWrite();
    v->Serialize(impl_->stream, NetMessageInfo{localActor_, localPlayer(), t, v});
    w.VarI(id);
    w.VarU(impl_->stream.count());
    for (auto& val : impl_->stream.values()) w.Value(val);
    if (++count == 127) break;
  }
  if (count == 0) return;
  // Patched through an index, not a pointer, since the buffer may have moved while it grew.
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

// registeredId_ remembers the id actually used in the map. An identity set before this point is
// registered here; one set later is registered by SetNetworkIdentity.
void NetworkView::Awake() {
  awake_ = true;
  registeredId_ = viewID;
  if (viewID) client()->RegisterView(*this);
}

void NetworkView::OnDestroy() {
  if (registeredId_) client()->UnregisterView(*this, registeredId_);
  registeredId_ = 0;
}

// Leaves the map under the old id before taking the new one, so no stale entry remains. Before
// Awake it just stores the values.
void NetworkView::SetNetworkIdentity(int id, int owner, int creator, std::vector<NetValue> data) {
  if (registeredId_) client()->UnregisterView(*this, registeredId_);
  registeredId_ = 0;
  viewID = id;
  owner_ = owner;
  client()->ViewsChanged();
  creator_ = creator;
  data_ = std::move(data);
  if (awake_ && id) {
    registeredId_ = id;
    client()->RegisterView(*this);
  }
}

// The owner controls the view while present in the room. If owner 3 has left and the master client
// is 1, the result is 1; the same goes for owner 0.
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
  // Without the zero test, an unset actor number could match a controller of 0.
  return me != 0 && controllerActorNr() == me;
}

void NetworkView::RPC(std::string_view method, RpcTarget target, std::initializer_list<NetValue> args) {
  client()->SendRpc(*this, method, target, 0, NetArgs(args.begin(), args.size()));
}
void NetworkView::RPC(std::string_view method, RpcTarget target, NetArgs args) {
  client()->SendRpc(*this, method, target, 0, args);
}
void NetworkView::RPC(std::string_view method, int targetActor, std::initializer_list<NetValue> args) {
  // Actor 0 would read as "no single target" in SendRpc and turn the call into one to all others.
  if (targetActor == 0) return;
  client()->SendRpc(*this, method, RpcTarget::Others, targetActor, NetArgs(args.begin(), args.size()));
}
void NetworkView::RPC(std::string_view method, int targetActor, NetArgs args) {
  if (targetActor == 0) return;
  client()->SendRpc(*this, method, RpcTarget::Others, targetActor, args);
}

// Names stay unique: adding an existing name replaces its handler.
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
// The pointer leads into rpcs_ and holds until that list changes.
const RpcHandler* NetworkView::FindRpc(std::string_view name) const {
  for (auto& [n, h] : rpcs_)
    if (n == name) return &h;
  return nullptr;
}

// A component is listed once; adding it again is ignored. The reference tells whether the
// component is still alive, so observed must live as long as the component does.
void NetworkView::AddObserved(Component& c, NetworkObserved& observed) {
  for (auto& o : observed_)
    if (o.component.raw() == &c) return;
  observed_.push_back({Ref<Component>(&c), &observed});
  client()->ViewsChanged();
}
void NetworkView::RemoveObserved(const Component& c) {
  std::erase_if(observed_, [&](const Observed& o) { return o.component.raw() == &c; });
  client()->ViewsChanged();
}

void NetworkView::SetOwnerInternal(int owner) {
  owner_ = owner;
  // Each client counts its own stream messages, so the former owner's number means nothing for the
  // new one.
  lastStreamSeq_ = 0;
  lastStreamSender_ = 0;
  client()->ViewsChanged();
}

// Components follow each other in the order they were added, with nothing in the stream to mark
// where one ends. Disabled ones contribute no values.
void NetworkView::Serialize(NetStream& s, const NetMessageInfo& info) {
  for (auto& o : observed_) {
    Component* c = o.component.get();
    if (!c || !c->isActiveAndEnabled()) continue;
    o.observed->OnNetworkSerialize(s, info);
  }
}

void NetworkView::TransferOwnership(int actorNumber) { client()->SendTransfer(*this, actorNumber); }

}  // namespace Kelt

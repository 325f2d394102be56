/*
 * Connects the device's network client to handlers inside the program. Once subscribed,
 * OnEventCustom receives the network events: it serves the kill feed and the kick itself, drops
 * two waiting-room codes and offers the rest to the callbacks registered for that code. Outgoing
 * messages leave through SendDataOverNetwork or KickPlayer, which answer false outside a room.
 * dispatching_ and the removed marks let callbacks change the list while it is being walked.
 */
#include "core/room_network.h"

#include "core/extensions.h"
#include "core/net_call.h"
#include "core/properties_keys.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/scene.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_RoomNetwork);

namespace {
RaiseEventOptions AllMembers() {
  RaiseEventOptions o;
  o.receivers = ReceiverGroup::All;
  return o;
}
DeviceStatic<RaiseEventOptions> eventsAll{AllMembers()};
}  // namespace

// Shared and mutable: a change made through this reference applies to later broadcasts on the
// device too.
RaiseEventOptions& qn_RoomNetwork::EventsAll() { return *eventsAll; }

qn_RoomNetwork* qn_RoomNetwork::Instance() {
  if (!Device::CurrentOrNull()) return nullptr;
  return FindInstance<qn_RoomNetwork>();
}

// --- callbacks ---

void qn_RoomNetwork::AddEntry(uint8_t code, const void* key, const void* tag, NetworkEventFn fn) {
  // Entries are held by pointer, so one stays at its address when its callback adds others and the
  // list grows.
  auto e = std::make_unique<NetworkEventCallback>();
  e->Code = code;
  e->Callback = std::move(fn);
  e->key = key;
  e->tag = tag;
  callbackList.push_back(std::move(e));
}

// Drops only the first live entry that matches both key and tag, so a callback added twice needs
// two removals.
void qn_RoomNetwork::RemoveEntry(const void* key, const void* tag) {
  for (size_t i = 0; i < callbackList.size(); ++i) {
    NetworkEventCallback& e = *callbackList[i];
    if (e.removed || e.key != key || e.tag != tag) continue;
    if (dispatching_ > 0) e.removed = true;  // the dispatch in progress keeps its indices
    else callbackList.erase(callbackList.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

size_t qn_RoomNetwork::callbackCount() const {
  return static_cast<size_t>(
      std::count_if(callbackList.begin(), callbackList.end(), [](const auto& e) { return !e->removed; }));
}

// --- sending ---

bool qn_RoomNetwork::SendDataOverNetwork(uint8_t code, const NetTable& payload) {
  NetworkClient* c = Client();
  if (!c || !c->inRoom()) return false;
  return c->RaiseEvent(code, NetValue(payload), EventsAll(), false);
}

bool qn_RoomNetwork::SendDataOverNetwork(uint8_t code) {
  NetworkClient* c = Client();
  if (!c || !c->inRoom()) return false;
  return c->RaiseEvent(code, NetValue(), EventsAll(), false);
}

// Targets a single actor. The receiving side obeys only its master client, so a kick sent by
// another member is logged there and ignored.
bool qn_RoomNetwork::KickPlayer(const NetPlayer* member) {
  NetworkClient* c = Client();
  if (!member || !c || !c->inRoom()) return false;
  RaiseEventOptions to;
  to.targetActors = {member->actorNumber};
  return c->RaiseEvent(PropertiesKeys::KickPlayerEvent, NetValue(), to, true);
}

const NetPlayer* qn_RoomNetwork::LocalPlayer() const {
  NetworkClient* c = Client();
  return c ? c->localPlayer() : nullptr;
}
bool qn_RoomNetwork::IsConnected() const { return isConnected(); }
bool qn_RoomNetwork::IsConnectedInRoom() const { return isRoomReady(); }

// --- lifecycle ---

void qn_RoomNetwork::Awake() {
  if (!transform().parent()) DontDestroyOnLoad(gameObject());
}

void qn_RoomNetwork::Start() {
  started_ = true;
  Subscribe();
}

// An enable before Start is skipped because Start subscribes; later enables restore what OnDisable
// removed.
void qn_RoomNetwork::OnEnable() {
  if (started_) Subscribe();
}

void qn_RoomNetwork::OnDisable() { Unsubscribe(); }
void qn_RoomNetwork::OnDestroy() { Unsubscribe(); }

void qn_RoomNetwork::Subscribe() {
  if (subscribedClient_) return;
  NetworkClient* c = Client();
  if (!c) return;
  // Remembers where the callback and listener were added, so Unsubscribe reaches the same client
  // and a repeated Subscribe does nothing.
  subscribedClient_ = c;
  eventSubscription_ = c->AddEventCallback([this](const NetEvent& ev) { OnEventCustom(ev); });
  c->AddListener(*this);
}

void qn_RoomNetwork::Unsubscribe() {
  if (!subscribedClient_) return;
  subscribedClient_->RemoveEventCallback(eventSubscription_);
  subscribedClient_->RemoveListener(*this);
  subscribedClient_ = nullptr;
  eventSubscription_ = 0;
}

// --- receiving ---

IKillFeedReceiver* qn_RoomNetwork::KillFeed() {
  // The raw interface pointer cannot show that its object is gone, so it is reused only while
  // killFeedCache_ still yields the component.
  if (killFeedCache_.get() && killFeed_) return killFeed_;
  killFeed_ = FindObjectOfType<IKillFeedReceiver>();
  killFeedCache_ = killFeed_ ? dynamic_cast<Component*>(killFeed_) : nullptr;
  if (!killFeedCache_) killFeed_ = nullptr;
  return killFeed_;
}

void qn_RoomNetwork::OnEventCustom(const NetEvent& ev) {
  // Anything but a table reaches the handlers as none.
  const NetTable* payload = ev.payload.TryGet<NetTable>();
  switch (ev.code) {
    case PropertiesKeys::KillFeedEvent:
      if (IKillFeedReceiver* feed = KillFeed()) feed->OnMessageReceive(payload, ev.senderActor);
      return;
    case PropertiesKeys::KickPlayerEvent: {
      NetworkClient* c = Client();
      if (!c || !c->inRoom() || leavingForKick_) return;  // already on the way out
      NetCall call("Kick event", payload, ev.senderActor);
      if (!call.FromMaster()) return;
      PlayerPrefs::SetInt(PropertiesKeys::KickKey, 1);
      // Set before LeaveRoom: if OnLeftRoom ran inside that call, setting it afterwards would
      // leave it stuck and block later kicks.
      leavingForKick_ = true;
      c->LeaveRoom();
      return;
    }
    case PropertiesKeys::WaitingPlayerReadyEvent:
    case PropertiesKeys::WaitingInitialSyncEvent:
      return;  // the waiting room reads these from the service itself
    default: break;
  }
  ++dispatching_;
  // Length re-read at each step: a callback added by a callback runs too.
  // Removed entries stay in place (marked) until the walk ends, so removing
  // one never makes the next one miss the event.
  for (size_t i = 0; i < callbackList.size(); ++i) {
    NetworkEventCallback* e = callbackList[i].get();
    if (e->removed || e->Code != ev.code) continue;
    e->Callback(payload, ev.senderActor);
  }
  // Only the outermost walk erases. After a nested dispatch the count drops from 2 to 1 and marked
  // entries stay, since the outer loop still relies on its indices.
  if (--dispatching_ == 0)
    std::erase_if(callbackList, [](const std::unique_ptr<NetworkEventCallback>& e) { return e->removed; });
}

// Cleared on every leave, whatever caused it, so a kick in the next room is handled again.
void qn_RoomNetwork::OnLeftRoom() { leavingForKick_ = false; }

}  // namespace Kelt

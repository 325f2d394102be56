#pragma once
// The persistent carrier of custom network events and kicks.
//
// Incoming events: 106 goes to the kill feed only; 101 (kick) is honoured
// only when its sender is the master client at delivery; every other code
// goes to the callbacks registered for it, in the order they were added
// (102 and 103 belong to the waiting room, which reads the event stream
// itself). Handlers get the payload table (null when the payload is not a
// table) and the sender's actor number as the service reports it, so each
// handler can check who may send what.

#include "core/enums.h"
#include "core/network_helper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelt {

// Implemented by the kill feed; the room network hands it every event 106.
class IKillFeedReceiver {
 public:
  virtual ~IKillFeedReceiver() = default;
  virtual void OnMessageReceive(const NetTable* payload, int senderActor) = 0;
};

using NetworkEventFn = std::function<void(const NetTable* payload, int senderActor)>;

struct NetworkEventCallback {
  uint8_t Code = 0;
  NetworkEventFn Callback;
  const void* key = nullptr;  // identity for RemoveCallback
  const void* tag = nullptr;
  bool removed = false;
};

class qn_RoomNetwork : public qn_NetworkHelper, public NetworkListener {
 public:
  bool hasPingKick = false;  // left a room because of the ping
  bool hasAFKKick = false;   // left a room for being idle

  // Every custom event goes to every member, the sender included.
  static RaiseEventOptions& EventsAll();

  static qn_RoomNetwork* Instance();

  // Appends a callback; the same one added twice runs twice.
  template <auto Method, class T>
  void AddCallback(uint8_t code, T* obj) {
    AddEntry(code, obj, TagOf<Method>(), [obj](const NetTable* p, int s) { (obj->*Method)(p, s); });
  }
  void AddCallback(uint8_t code, const void* key, NetworkEventFn fn) { AddEntry(code, key, nullptr, std::move(fn)); }
  // Removes the first entry of this callback, whatever its code.
  template <auto Method, class T>
  void RemoveCallback(T* obj) {
    RemoveEntry(obj, TagOf<Method>());
  }
  void RemoveCallback(const void* key) { RemoveEntry(key, nullptr); }
  size_t callbackCount() const;

  // Raises `code` through the service to every member, the sender included
  // (its own copy comes back through the service): unreliable, channel 0.
  bool SendDataOverNetwork(uint8_t code, const NetTable& payload);
  bool SendDataOverNetwork(uint8_t code);
  // Event 101, no payload, to that member only (sent reliably: a lost kick
  // would be a vote that passed but did nothing).
  bool KickPlayer(const NetPlayer* member);
  void OnPingKick() { hasPingKick = true; }

  const NetPlayer* LocalPlayer() const;
  bool IsConnected() const;
  bool IsConnectedInRoom() const;

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  // NetworkListener.
  void OnLeftRoom() override;

  // The dispatch of one incoming custom event.
  void OnEventCustom(const NetEvent& ev);

 private:
  template <auto Method>
  static const void* TagOf() {
    static const char tag = 0;
    return &tag;
  }
  void AddEntry(uint8_t code, const void* key, const void* tag, NetworkEventFn fn);
  void RemoveEntry(const void* key, const void* tag);
  void Subscribe();
  void Unsubscribe();
  IKillFeedReceiver* KillFeed();

  // Stable addresses: a callback may add entries while it runs.
  std::vector<std::unique_ptr<NetworkEventCallback>> callbackList;
  int dispatching_ = 0;
  bool started_ = false;
  int eventSubscription_ = 0;
  NetworkClient* subscribedClient_ = nullptr;
  bool leavingForKick_ = false;
  Ref<Component> killFeedCache_;
  IKillFeedReceiver* killFeed_ = nullptr;
};

}  // namespace Kelt

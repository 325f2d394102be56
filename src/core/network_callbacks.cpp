/*
 * Registers a component with the device's network client and turns each room callback into a Raise
 * on a shared event. The events live in a per-device record rather than in the component, so
 * listeners reach them through the static accessors without holding an instance. Nothing is
 * queued: a callback that arrives while its event has no listeners is not replayed to those added
 * later.
 */
#include "core/network_callbacks.h"

#include "platform/engine/device.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_NetworkCallbacks);

namespace {
struct RoomCallbackLists {
  qn_Event<const NetPlayer&, const NetTable&> playerProps;
  qn_Event<const NetPlayer&> left, entered, master;
  qn_Event<const NetTable&> roomProps;
  qn_Event<> leftRoom;
};
DeviceStatic<RoomCallbackLists> roomCallbacks;
}  // namespace

qn_Event<const NetPlayer&, const NetTable&>& qn_NetworkCallbacks::PlayerPropertiesUpdate() { return roomCallbacks->playerProps; }
qn_Event<const NetPlayer&>& qn_NetworkCallbacks::PlayerLeftRoom() { return roomCallbacks->left; }
qn_Event<const NetPlayer&>& qn_NetworkCallbacks::PlayerEnteredRoom() { return roomCallbacks->entered; }
qn_Event<const NetTable&>& qn_NetworkCallbacks::RoomPropertiesUpdate() { return roomCallbacks->roomProps; }
qn_Event<>& qn_NetworkCallbacks::LeftRoom() { return roomCallbacks->leftRoom; }
qn_Event<const NetPlayer&>& qn_NetworkCallbacks::MasterClientSwitched() { return roomCallbacks->master; }

// client_ doubles as the registered flag, so a repeated enable adds no second registration.
// Without a current device nothing is registered until a later enable.
void qn_NetworkCallbacks::OnEnable() {
  if (client_) return;
  Device* d = Device::CurrentOrNull();
  if (!d) return;
  client_ = &NetworkClient::Of(*d);
  client_->AddListener(*this);
}

// Goes back to the stored client, not the current device's, so the removal reaches the client that
// was registered.
void qn_NetworkCallbacks::OnDisable() {
  if (!client_) return;
  client_->RemoveListener(*this);
  client_ = nullptr;
}

void qn_NetworkCallbacks::OnPlayerPropertiesUpdate(const NetPlayer& target, const NetTable& changed) {
  if (!roomCallbacks->playerProps.empty()) roomCallbacks->playerProps.Raise(target, changed);
}
void qn_NetworkCallbacks::OnPlayerLeftRoom(const NetPlayer& player) {
  if (!roomCallbacks->left.empty()) roomCallbacks->left.Raise(player);
}
void qn_NetworkCallbacks::OnPlayerEnteredRoom(const NetPlayer& player) {
  if (!roomCallbacks->entered.empty()) roomCallbacks->entered.Raise(player);
}
void qn_NetworkCallbacks::OnRoomPropertiesUpdate(const NetTable& changed) {
  if (!roomCallbacks->roomProps.empty()) roomCallbacks->roomProps.Raise(changed);
}
void qn_NetworkCallbacks::OnLeftRoom() {
  if (!roomCallbacks->leftRoom.empty()) roomCallbacks->leftRoom.Raise();
}
void qn_NetworkCallbacks::OnMasterClientSwitched(const NetPlayer& newMaster) {
  if (!roomCallbacks->master.empty()) roomCallbacks->master.Raise(newMaster);
}

}  // namespace Kelt

#include "core/network_callbacks.h"

#include "platform/engine/device.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_NetworkCallbacks);

namespace {
struct Lists {
  qn_Event<const NetPlayer&, const NetTable&> playerProps;
  qn_Event<const NetPlayer&> left, entered, master;
  qn_Event<const NetTable&> roomProps;
  qn_Event<> leftRoom;
};
DeviceStatic<Lists> lists;
}  // namespace

qn_Event<const NetPlayer&, const NetTable&>& qn_NetworkCallbacks::PlayerPropertiesUpdate() { return lists->playerProps; }
qn_Event<const NetPlayer&>& qn_NetworkCallbacks::PlayerLeftRoom() { return lists->left; }
qn_Event<const NetPlayer&>& qn_NetworkCallbacks::PlayerEnteredRoom() { return lists->entered; }
qn_Event<const NetTable&>& qn_NetworkCallbacks::RoomPropertiesUpdate() { return lists->roomProps; }
qn_Event<>& qn_NetworkCallbacks::LeftRoom() { return lists->leftRoom; }
qn_Event<const NetPlayer&>& qn_NetworkCallbacks::MasterClientSwitched() { return lists->master; }

void qn_NetworkCallbacks::OnEnable() {
  if (client_) return;
  Device* d = Device::CurrentOrNull();
  if (!d) return;
  client_ = &NetworkClient::Of(*d);
  client_->AddListener(*this);
}

void qn_NetworkCallbacks::OnDisable() {
  if (!client_) return;
  client_->RemoveListener(*this);
  client_ = nullptr;
}

void qn_NetworkCallbacks::OnPlayerPropertiesUpdate(const NetPlayer& target, const NetTable& changed) {
  if (!lists->playerProps.empty()) lists->playerProps.Raise(target, changed);
}
void qn_NetworkCallbacks::OnPlayerLeftRoom(const NetPlayer& player) {
  if (!lists->left.empty()) lists->left.Raise(player);
}
void qn_NetworkCallbacks::OnPlayerEnteredRoom(const NetPlayer& player) {
  if (!lists->entered.empty()) lists->entered.Raise(player);
}
void qn_NetworkCallbacks::OnRoomPropertiesUpdate(const NetTable& changed) {
  if (!lists->roomProps.empty()) lists->roomProps.Raise(changed);
}
void qn_NetworkCallbacks::OnLeftRoom() {
  if (!lists->leftRoom.empty()) lists->leftRoom.Raise();
}
void qn_NetworkCallbacks::OnMasterClientSwitched(const NetPlayer& newMaster) {
  if (!lists->master.empty()) lists->master.Raise(newMaster);
}

}  // namespace Kelt

#pragma once
// Relays the networking service's room callbacks to any number of
// listeners (per device), unchanged, in the order the listeners were added.
// Listeners add themselves when enabled and remove themselves when disabled.

#include "core/event.h"
#include "platform/engine/component.h"
#include "platform/net/network.h"

namespace Kelt {

class qn_NetworkCallbacks : public Component, public NetworkListener {
 public:
  static qn_Event<const NetPlayer&, const NetTable&>& PlayerPropertiesUpdate();
  static qn_Event<const NetPlayer&>& PlayerLeftRoom();
  static qn_Event<const NetPlayer&>& PlayerEnteredRoom();
  static qn_Event<const NetTable&>& RoomPropertiesUpdate();
  static qn_Event<>& LeftRoom();
  static qn_Event<const NetPlayer&>& MasterClientSwitched();

  void OnEnable() override;
  void OnDisable() override;

  void OnPlayerPropertiesUpdate(const NetPlayer& target, const NetTable& changed) override;
  void OnPlayerLeftRoom(const NetPlayer& player) override;
  void OnPlayerEnteredRoom(const NetPlayer& player) override;
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
  void OnLeftRoom() override;
  void OnMasterClientSwitched(const NetPlayer& newMaster) override;

 private:
  NetworkClient* client_ = nullptr;
};

}  // namespace Kelt

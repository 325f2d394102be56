#include "player/qn_PlayerNetwork.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PlayerNetwork);

void qn_PlayerNetwork::Send(std::string_view method, std::initializer_list<NetValue> args) {
  NetworkView* v = networkView();
  if (!v || !isRoomReady() || !v->isMine()) return;
  v->RPC(method, RpcTarget::Others, args);
}

void qn_PlayerNetwork::IsFire(GunType type, const Vector3& hitPoint) {
  Send(kRpcFireSync, {NetValue(ToInt(type)), NetValue(hitPoint)});
}

void qn_PlayerNetwork::IsFireGrenade(float spread, const Vector3& position, const Quaternion& rotation,
                                     const Vector3& angular) {
  Send(kRpcFireGrenade, {NetValue(spread), NetValue(position), NetValue(rotation), NetValue(angular)});
}

void qn_PlayerNetwork::SyncCustomProjectile(const NetTable& data) { Send(kRpcFireCustom, {NetValue(data)}); }

void qn_PlayerNetwork::SetActiveGrenade(bool active) { Send(kRpcOffAmmoGrenade, {NetValue(active)}); }

void qn_PlayerNetwork::SetWeaponBlocked(bool blocked) {
  isWeaponBlocked = blocked;
  Send(kRpcSetWBlocked, {NetValue(blocked)});
}

Transform* qn_PlayerNetwork::NetGunsRoot() const { return NetGunsRootNode.get(); }

}  // namespace Kelt

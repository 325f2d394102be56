/*
 * Turns the local kit event into an RPC to all members, and each of them creates its own delivery
 * object from it. Only the position and the kit id travel; the fall time, delivery template and
 * kit list come from the receiver's own fields, so these have to match between members. Awake
 * registers the handler on the network view, and enabling adds the event listener that sends.
 */
#include "weapons/qn_DropDispacher.h"

#include "core/event_handler.h"
#include "core/net_call.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "weapons/qn_DropDelivery.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DropDispacher);

namespace {
constexpr float kMaxDropPoint = 100000.f;  // metres from the origin
}

void qn_DropDispacher::Awake() {
  if (NetworkView* v = networkView())
    v->AddRpc(std::string(kRpcKitDelivery), [this](NetArgs a, const NetMessageInfo& i) { RpcKitDelivery(a, i); });
  else
    Debug::LogError("qn_DropDispacher needs a NetworkView on its object");
}

void qn_DropDispacher::OnEnable() {
  if (listening_) return;
  listening_ = true;
  qn_EventHandler::onAirKit().Add<&qn_DropDispacher::SendDevilery>(this);
}

void qn_DropDispacher::OnDisable() {
  if (!listening_) return;
  listening_ = false;
  qn_EventHandler::onAirKit().Remove<&qn_DropDispacher::SendDevilery>(this);
}

void qn_DropDispacher::SendDevilery(const Vector3& position, int type) {
  if (NetworkView* v = networkView()) v->RPC(kRpcKitDelivery, RpcTarget::All, {position, int32_t{type}});
}

// Every member.
void qn_DropDispacher::RpcKitDelivery(NetArgs args, const NetMessageInfo& info) {
  // Arguments are read in the order SendDevilery packs them, position and then type, and nothing
  // is used until the call has decoded.
  NetCall call(kRpcKitDelivery, args, info);
  if (!call.FromMember()) return;
  const Vector3 position = call.Vec3("position", kMaxDropPoint);
  const int32_t type = call.Int("type", INT32_MIN, INT32_MAX);
  if (!call.Decoded()) return;
  // The id arrives over the network and is used as an index below; with three drops only 0 to 2
  // pass.
  if (type < 0 || type >= static_cast<int32_t>(AvailableDrops.size())) {
    Debug::LogError("RpcKitDelivery: no drop with id " + std::to_string(type));
    return;
  }
  // The dispatcher's own position is just a starting place, as Dispatch moves the object to the
  // target.
  GameObject* go = Instantiate(DropDeliveryPrefab, transform().position(), Quat::identity);
  qn_DropDelivery* delivery = go ? go->GetComponent<qn_DropDelivery>() : nullptr;
  if (!delivery) {
    if (go) Debug::LogError("The drop delivery template has no qn_DropDelivery");
    return;
  }
  delivery->Dispatch(position, DeliveryTime, AvailableDrops[static_cast<size_t>(type)].Prefab);
}

}  // namespace Kelt

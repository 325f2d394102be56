#pragma once
// The scene's supply-drop dispatcher: a marker's call (the local kit event)
// becomes a delivery on every member, landing on the marker with the kit
// of that id.

#include "core/network_helper.h"
#include "platform/engine/json.h"
#include "platform/engine/math.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

struct DropInfo {
  std::string Name;
  std::string Prefab;  // the kit template the package turns into
  KELT_RECORD(DropInfo, Name, Prefab)
};

class qn_DropDispacher : public qn_NetworkHelper {
 public:
  std::string DropDeliveryPrefab = "DropDelivery";
  float DeliveryTime = 10.f;           // seconds of fall
  std::vector<DropInfo> AvailableDrops;  // by class kit id
  KELT_FIELDS(qn_DropDispacher, DropDeliveryPrefab, DeliveryTime, AvailableDrops)

  static constexpr std::string_view kRpcKitDelivery = "RpcKitDelivery";

  // Called on: the thrower's machine (listener of the kit event).
  void SendDevilery(const Vector3& position, int type);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  void RpcKitDelivery(NetArgs args, const NetMessageInfo& info);
  bool listening_ = false;
};

}  // namespace Kelt

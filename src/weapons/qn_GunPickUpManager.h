#pragma once
// The scene's exchange of weapon pick-ups: throws weapons into the world
// on every member and removes a taken one everywhere. Pick-ups live under
// this object, named the same on every machine.

#include "core/network_helper.h"
#include "weapons/weapon_seams.h"

#include <array>
#include <string>
#include <string_view>

namespace Kelt {

class qn_GunPickUp;
struct m_Info;

class qn_GunPickUpManager : public qn_NetworkHelper, public IGunPickUpManager {
 public:
  float ForceImpulse = 350.f;  // along the thrower's forward direction
  KELT_FIELDS(qn_GunPickUpManager, ForceImpulse)

  static constexpr std::string_view kRpcTrowGun = "TrowGunRPC";
  static constexpr std::string_view kRpcPickUp = "PickUp";
  static constexpr int kMaxAmmo = 100000;     // clips or rounds a peer may claim for a pick-up
  static constexpr size_t kMaxNameBytes = 96;  // a pick-up's name on the wire

  static qn_GunPickUpManager* Instance();

  // The last pick-up whose trigger the local character entered.
  qn_GunPickUp* LastTrigger() const { return lastTrigger_.get(); }
  void SetLastTrigger(qn_GunPickUp* p) { lastTrigger_ = p; }

  // Called on: the thrower's machine. info = {clips, bullets}.
  void TrownGun(int id, const Vector3& point, const std::array<int, 2>& info, bool AutoDestroy) override;
  // Called on: the taker's machine. Asks everyone to remove pick-up `n`.
  void SendPickUp(const std::string& n, int id, const m_Info& gp);
  // The pick-up of that name under this manager, or null.
  qn_GunPickUp* FindPickUp(std::string_view name) const;

  void Awake() override;

 private:
  // Every member.
  void RpcTrowGun(NetArgs args, const NetMessageInfo& info);
  void RpcPickUp(NetArgs args, const NetMessageInfo& info);
  Ref<qn_GunPickUp> lastTrigger_;
};

}  // namespace Kelt

#pragma once
// The scene's medical and ammunition kits. Kits under this object are the
// map's: taken, they go inactive on every member (and for later joiners)
// and come back after their map place's "respawn" seconds, or
// TimeToRespawn when the place gives none. Kits that appear elsewhere (a supply
// drop) move under it, get a name every member agrees on, and go for good
// once taken.

#include "core/updatable_behaviour.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

struct MapPlace;
class qn_MedicalKit;
class qn_AmmoKit;

class qn_ItemManager : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_ItemManager)

  float TimeToRespawn = 15.f;  // seconds a taken map kit stays away, unless its place says [>= 0]
  std::string PickSound;       // played where a map kit was taken
  // Templates for the map's "kit" places ("medical" / "ammo"), made under
  // this object when it wakes; empty skips that kind.
  std::string MedicalKitPrefab = "MedicalKit";
  std::string AmmoKitPrefab = "AmmoKit";
  KELT_FIELDS(qn_ItemManager, TimeToRespawn, PickSound, MedicalKitPrefab, AmmoKitPrefab)

  static constexpr std::string_view kTag = "ItemManager";
  static constexpr std::string_view kRpcDisableGO = "DisableGO";
  static constexpr std::string_view kRpcDestroyGOSync = "DestroyGOSync";
  static constexpr size_t kMaxNameBytes = 64;
  static constexpr float kMaxRespawn = 3600.f;  // seconds a map place may ask for

  // Run-time state.
  std::vector<Ref<GameObject>> m_Objects;  // map kits waiting to come back
  std::vector<float> m_info;               // seconds left, parallel to m_Objects
  std::vector<Ref<qn_MedicalKit>> m_allmedkit;
  std::vector<Ref<qn_AmmoKit>> m_allammo;
  int each_id = 0;  // the next map kit id

  static qn_ItemManager* Instance();
  // The counter behind thrown kits' names (per device).
  static int& CurrentCount();

  // Seconds the map kit `kit` stays away once taken.
  float RespawnTimeOf(const GameObject& kit) const;
  // A kit place's own "respawn" seconds; none when it gives none or one
  // outside [0, kMaxRespawn] (logged).
  static std::optional<float> PlaceRespawn(const MapPlace& place);

  // Called on: the taker's machine.
  void DisableNew(int id);
  void DestroyGO(const std::string& name);
  // Every member (DisableGO also for later joiners, from the room's cache).
  void DisableGO(int id);
  void DestroyGOSync(const std::string& name);

  // A thrown kit adopts this manager: parent, "Kit{n}" name.
  void Adopt(GameObject& kit);

  void Awake() override;
  void OnUpdate() override;

 private:
  void PlaceMapKits();
  void CollectKits();
  void RpcDisableGO(NetArgs args, const NetMessageInfo& info);
  void RpcDestroyGOSync(NetArgs args, const NetMessageInfo& info);
  struct PlacedRespawn {
    Ref<GameObject> kit;
    float seconds = 0.f;
  };
  std::vector<PlacedRespawn> placedRespawn_;  // the map places that name their own time
};

}  // namespace Kelt

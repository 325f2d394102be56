#pragma once
// The local event bus: game events of this device that components hear of
// without holding references to each other. One set of lists per device.
// Listeners add themselves when enabled and remove themselves when disabled.

#include "core/event.h"
#include "core/event_records.h"
#include "platform/engine/math.h"

#include <string>
#include <string_view>

namespace Kelt {

struct KeltPlayer;

class qn_EventHandler {
 public:
  // The lists (per device).
  static qn_Event<>& onLocalPlayerSpawn();
  static qn_Event<>& onLocalPlayerDeath();
  static qn_Event<const KillInfo&>& onLocalKill();
  static qn_Event<>& OnRoundEnd();
  static qn_Event<>& onMatchStart();
  static qn_Event<const std::string&, KeltPlayer*, bool>& RemoteActorsChange();  // name, record, spawning
  static qn_Event<int>& OnChangeWeapon();                                            // GunID
  static qn_Event<const GunPickUpData&>& OnPickUpGun();
  static qn_Event<int>& onPickUpItem();                 // amount
  static qn_Event<int, int, int>& OnKitAmmo();          // bullets, clips, projectiles
  static qn_Event<const Vector3&, int>& onAirKit();     // position, type
  static qn_Event<>& OnSmallImpact();
  static qn_Event<const ShakerPresent&, const std::string&, float>& onLocalPlayerShake();  // preset, key, influence
  static qn_Event<const EffectFlags&>& OnEffectChange();

  // The raise operations.
  static void PlayerLocalSpawnEvent();
  static void PlayerLocalDeathEvent();
  static void FireLocalKillEvent(const KillInfo& info);
  static void OnRoundEndEvent();
  static void CallOnMatchStart();
  static void OnRemoteActorChange(const std::string& actorName, KeltPlayer* record, bool spawning);
  static void ChangeWeaponEvent(int gunID);
  static void PickUpGunEvent(const GunPickUpData& data);
  static void PickUpEvent(int amount);
  static void OnAmmo(int bullets, int clips, int projectiles);
  static void KitAirEvent(const Vector3& position, int type);
  static void OnSmallImpactEvent();
  static void DoPlayerCameraShake(const ShakerPresent& preset, const std::string& key, float influence);
  static void ChangeEffectsEvent(const EffectFlags& flags);

  // Drops every listener this key added (tests, and teardown of a device).
  static void RemoveAllOf(const void* key);
};

}  // namespace Kelt

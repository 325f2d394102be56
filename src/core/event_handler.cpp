/*
 * Holds the listener lists of the local event bus and forwards to them. A component takes a list
 * from one of the accessors and adds itself; game code calls the matching raise function, which
 * runs the listeners at once, in the order they were added, before it returns. The lists live in
 * one per-device object that all these functions share.
 */
#include "core/event_handler.h"

#include "platform/engine/device.h"

namespace Kelt {
namespace {
// The parameter types fix how arguments reach listeners: records declared as const references are
// not copied, so a listener that needs one after the call must copy it.
struct GameEventLists {
  qn_Event<> localSpawn, localDeath, roundEnd, matchStart, smallImpact;
  qn_Event<const KillInfo&> localKill;
  qn_Event<const std::string&, KeltPlayer*, bool> remoteActors;
  qn_Event<int> changeWeapon, pickUpItem;
  qn_Event<const GunPickUpData&> pickUpGun;
  qn_Event<int, int, int> kitAmmo;
  qn_Event<const Vector3&, int> airKit;
  qn_Event<const ShakerPresent&, const std::string&, float> shake;
  qn_Event<const EffectFlags&> effects;
};
// Kept per device, so several devices in one process do not hear each other's events.
DeviceStatic<GameEventLists> gameEvents;
}  // namespace

// The reference belongs to one device's set, so fetch it through the accessor for each use rather
// than caching it across devices.
qn_Event<>& qn_EventHandler::onLocalPlayerSpawn() { return gameEvents->localSpawn; }
qn_Event<>& qn_EventHandler::onLocalPlayerDeath() { return gameEvents->localDeath; }
qn_Event<const KillInfo&>& qn_EventHandler::onLocalKill() { return gameEvents->localKill; }
qn_Event<>& qn_EventHandler::OnRoundEnd() { return gameEvents->roundEnd; }
qn_Event<>& qn_EventHandler::onMatchStart() { return gameEvents->matchStart; }
qn_Event<const std::string&, KeltPlayer*, bool>& qn_EventHandler::RemoteActorsChange() { return gameEvents->remoteActors; }
qn_Event<int>& qn_EventHandler::OnChangeWeapon() { return gameEvents->changeWeapon; }
qn_Event<const GunPickUpData&>& qn_EventHandler::OnPickUpGun() { return gameEvents->pickUpGun; }
qn_Event<int>& qn_EventHandler::onPickUpItem() { return gameEvents->pickUpItem; }
qn_Event<int, int, int>& qn_EventHandler::OnKitAmmo() { return gameEvents->kitAmmo; }
qn_Event<const Vector3&, int>& qn_EventHandler::onAirKit() { return gameEvents->airKit; }
qn_Event<>& qn_EventHandler::OnSmallImpact() { return gameEvents->smallImpact; }
qn_Event<const ShakerPresent&, const std::string&, float>& qn_EventHandler::onLocalPlayerShake() { return gameEvents->shake; }
qn_Event<const EffectFlags&>& qn_EventHandler::OnEffectChange() { return gameEvents->effects; }

void qn_EventHandler::PlayerLocalSpawnEvent() { gameEvents->localSpawn.Raise(); }
void qn_EventHandler::PlayerLocalDeathEvent() { gameEvents->localDeath.Raise(); }
void qn_EventHandler::FireLocalKillEvent(const KillInfo& info) { gameEvents->localKill.Raise(info); }
void qn_EventHandler::OnRoundEndEvent() { gameEvents->roundEnd.Raise(); }
void qn_EventHandler::CallOnMatchStart() { gameEvents->matchStart.Raise(); }
// The record pointer is passed on unchecked and is not const, so a change made by one listener is
// seen by those called after it.
void qn_EventHandler::OnRemoteActorChange(const std::string& actorName, KeltPlayer* record, bool spawning) {
  gameEvents->remoteActors.Raise(actorName, record, spawning);
}
void qn_EventHandler::ChangeWeaponEvent(int gunID) { gameEvents->changeWeapon.Raise(gunID); }
void qn_EventHandler::PickUpGunEvent(const GunPickUpData& data) { gameEvents->pickUpGun.Raise(data); }
void qn_EventHandler::PickUpEvent(int amount) { gameEvents->pickUpItem.Raise(amount); }
// Three plain ints: a swapped order still compiles, so callers must keep bullets, clips,
// projectiles.
void qn_EventHandler::OnAmmo(int bullets, int clips, int projectiles) { gameEvents->kitAmmo.Raise(bullets, clips, projectiles); }
void qn_EventHandler::KitAirEvent(const Vector3& position, int type) { gameEvents->airKit.Raise(position, type); }
void qn_EventHandler::OnSmallImpactEvent() { gameEvents->smallImpact.Raise(); }
void qn_EventHandler::DoPlayerCameraShake(const ShakerPresent& preset, const std::string& key, float influence) {
  gameEvents->shake.Raise(preset, key, influence);
}
void qn_EventHandler::ChangeEffectsEvent(const EffectFlags& flags) { gameEvents->effects.Raise(flags); }

// The key must be the same address that was used when adding; an object with several bases can
// have a different address when seen through one of them. Calling this from inside a listener is
// allowed, since a list being raised only marks its entries and compacts later.
void qn_EventHandler::RemoveAllOf(const void* key) {
  GameEventLists& l = *gameEvents;
  // Each list of GameEventLists needs its line here; one left out would keep calling a listener
  // that believes itself removed.
  l.localSpawn.RemoveAll(key);
  l.localDeath.RemoveAll(key);
  l.roundEnd.RemoveAll(key);
  l.matchStart.RemoveAll(key);
  l.smallImpact.RemoveAll(key);
  l.localKill.RemoveAll(key);
  l.remoteActors.RemoveAll(key);
  l.changeWeapon.RemoveAll(key);
  l.pickUpItem.RemoveAll(key);
  l.pickUpGun.RemoveAll(key);
  l.kitAmmo.RemoveAll(key);
  l.airKit.RemoveAll(key);
  l.shake.RemoveAll(key);
  l.effects.RemoveAll(key);
}

}  // namespace Kelt

#include "core/event_handler.h"

#include "platform/engine/device.h"

namespace Kelt {
namespace {
struct Lists {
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
DeviceStatic<Lists> lists;
}  // namespace

qn_Event<>& qn_EventHandler::onLocalPlayerSpawn() { return lists->localSpawn; }
qn_Event<>& qn_EventHandler::onLocalPlayerDeath() { return lists->localDeath; }
qn_Event<const KillInfo&>& qn_EventHandler::onLocalKill() { return lists->localKill; }
qn_Event<>& qn_EventHandler::OnRoundEnd() { return lists->roundEnd; }
qn_Event<>& qn_EventHandler::onMatchStart() { return lists->matchStart; }
qn_Event<const std::string&, KeltPlayer*, bool>& qn_EventHandler::RemoteActorsChange() { return lists->remoteActors; }
qn_Event<int>& qn_EventHandler::OnChangeWeapon() { return lists->changeWeapon; }
qn_Event<const GunPickUpData&>& qn_EventHandler::OnPickUpGun() { return lists->pickUpGun; }
qn_Event<int>& qn_EventHandler::onPickUpItem() { return lists->pickUpItem; }
qn_Event<int, int, int>& qn_EventHandler::OnKitAmmo() { return lists->kitAmmo; }
qn_Event<const Vector3&, int>& qn_EventHandler::onAirKit() { return lists->airKit; }
qn_Event<>& qn_EventHandler::OnSmallImpact() { return lists->smallImpact; }
qn_Event<const ShakerPresent&, const std::string&, float>& qn_EventHandler::onLocalPlayerShake() { return lists->shake; }
qn_Event<const EffectFlags&>& qn_EventHandler::OnEffectChange() { return lists->effects; }

void qn_EventHandler::PlayerLocalSpawnEvent() { lists->localSpawn.Raise(); }
void qn_EventHandler::PlayerLocalDeathEvent() { lists->localDeath.Raise(); }
void qn_EventHandler::FireLocalKillEvent(const KillInfo& info) { lists->localKill.Raise(info); }
void qn_EventHandler::OnRoundEndEvent() { lists->roundEnd.Raise(); }
void qn_EventHandler::CallOnMatchStart() { lists->matchStart.Raise(); }
void qn_EventHandler::OnRemoteActorChange(const std::string& actorName, KeltPlayer* record, bool spawning) {
  lists->remoteActors.Raise(actorName, record, spawning);
}
void qn_EventHandler::ChangeWeaponEvent(int gunID) { lists->changeWeapon.Raise(gunID); }
void qn_EventHandler::PickUpGunEvent(const GunPickUpData& data) { lists->pickUpGun.Raise(data); }
void qn_EventHandler::PickUpEvent(int amount) { lists->pickUpItem.Raise(amount); }
void qn_EventHandler::OnAmmo(int bullets, int clips, int projectiles) { lists->kitAmmo.Raise(bullets, clips, projectiles); }
void qn_EventHandler::KitAirEvent(const Vector3& position, int type) { lists->airKit.Raise(position, type); }
void qn_EventHandler::OnSmallImpactEvent() { lists->smallImpact.Raise(); }
void qn_EventHandler::DoPlayerCameraShake(const ShakerPresent& preset, const std::string& key, float influence) {
  lists->shake.Raise(preset, key, influence);
}
void qn_EventHandler::ChangeEffectsEvent(const EffectFlags& flags) { lists->effects.Raise(flags); }

void qn_EventHandler::RemoveAllOf(const void* key) {
  Lists& l = *lists;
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

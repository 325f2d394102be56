/*
 * Decides when the held gun should fire on its own by casting a ray from the local player's
 * camera. Weapon-change events keep ActualGun current, and its type sets the range. Fire adds
 * frame time to waitTime while an enemy is in view and answers true once WaitToFireTime is
 * reached. Losing the target for more than 0.22 s, or the local player's death, runs Reset.
 */
#include "weapons/qn_AutoWeaponFire.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "hud/qn_CrosshairHud.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AutoWeaponFire);

qn_AutoWeaponFire* qn_AutoWeaponFire::Instance() { return FindInstance<qn_AutoWeaponFire>(); }

void qn_AutoWeaponFire::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // listening_ pairs each Add with one Remove, so enabling twice does not subscribe twice.
  if (listening_) return;
  listening_ = true;
  qn_EventHandler::OnChangeWeapon().Add<&qn_AutoWeaponFire::OnChangeWeapon>(this);
  qn_EventHandler::onLocalPlayerDeath().Add<&qn_AutoWeaponFire::OnLocalDeath>(this);
}

void qn_AutoWeaponFire::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (!listening_) return;
  listening_ = false;
  qn_EventHandler::OnChangeWeapon().Remove<&qn_AutoWeaponFire::OnChangeWeapon>(this);
  qn_EventHandler::onLocalPlayerDeath().Remove<&qn_AutoWeaponFire::OnLocalDeath>(this);
}

void qn_AutoWeaponFire::OnChangeWeapon(int gunID) {
  // An unknown ID leaves the previous gun in place.
  if (const qn_GunInfo* g = qn_GameData::Instance().GetWeapon(gunID)) ActualGun = *g;
}

void qn_AutoWeaponFire::OnLocalDeath() { Reset(); }

void qn_AutoWeaponFire::Reset() {
  waitTime = 0.f;
  HitSome = false;
  if (qn_CrosshairHud* c = qn_CrosshairHud::Instance()) c->SetAutoFireBar(false, 0.f);
}

bool qn_AutoWeaponFire::Fire() {
  qn_GameManager* gm = qn_GameManager::Instance();
  GameObject* me = gm ? gm->LocalPlayer.get() : nullptr;
  Camera* cam = me ? me->GetComponentInChildren<Camera>() : nullptr;
  if (!cam) return false;
  if (ActualGun.Type == GunType::Grenade) return false;
  float range = ViewRange;
  // With the defaults a sniper rifle reaches 50 * 3 = 150 and other guns 50; a knife uses 3
  // whatever ViewRange is.
  if (ActualGun.Type == GunType::Knife) range = 3.f;
  else if (ActualGun.Type == GunType::Sniper) range *= SniperRangeMultiplier;
  const double now = Time::time();
  RaycastHit hit;
  // Leaves out the Player layer, so colliders on it cannot stop the ray.
  const LayerMask mask = Physics::DefaultRaycastLayers & ~(1 << Layers::Player);
  if (Physics::Raycast(cam->transform().position(), cam->transform().forward(), hit, range, mask,
                       QueryTriggerInteraction::Ignore)) {
    GameObject* go = hit.gameObject();
    if (go && (go->CompareTag("BodyPart") || go->CompareTag("AI"))) {
      bool enemy = true;
      // Outside FFA a target on the local team is spared; one that FindActor does not know still
      // counts as an enemy.
      if (gm->GetGameMode() != GameMode::FFA)
        if (KeltPlayer* rec = gm->FindActor(go->transform().root().gameObject().name()))
          enemy = rec->Team != gm->LocalPlayerTeam;
      if (enemy) {
        HitSome = true;
        lastContact_ = now;
        qn_CrosshairHud* c = qn_CrosshairHud::Instance();
        // waitTime is not cleared on firing, so later calls keep answering true while the target
        // stays in view.
        if (waitTime >= WaitToFireTime) {
          if (c) c->SetAutoFireBar(false, 1.f);
          LastOverTime = static_cast<float>(now);
          return true;
        }
        waitTime = std::min(WaitToFireTime, waitTime + Time::deltaTime());
        if (c) c->SetAutoFireBar(true, WaitToFireTime > 0.f ? waitTime / WaitToFireTime : 1.f);
        return false;
      }
    }
  }
  // Short gaps keep the progress: after 0.1 s off target the bar resumes, after 0.3 s it has been
  // emptied.
  if (now - lastContact_ > 0.22) Reset();
  return false;
}

}  // namespace Kelt

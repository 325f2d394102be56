/*
 * Ends a missile at its first hit: Explote spawns the explosion, hands it the damage record and
 * the local player's view, then destroys the missile. The record carries IsNetwork, set by SetInfo
 * after the launch.
 */
#include "killstreak/qn_Missile.h"

#include "core/bullet_data.h"
#include "killstreak/qn_KillStreakHandler.h"
#include "killstreak/qn_MissileGust.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "platform/engine/scene.h"
#include "platform/physics/physics.h"
#include "weapons/qn_ExplosionDamage.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_Missile);

void qn_Missile::OnCollisionEnter(const Collision& collision) {
  // One fall can report several collisions; without the flag each would spawn another explosion.
  if (exploded_) return;
  Explote(collision.GetContact(0).point);
}

void qn_Missile::Explote(const Vector3& position) {
  exploded_ = true;
  if (GameObject* go = Kelt::Instantiate(explosionPrefab, position, Quat::identity))
    if (auto* explosion = go->GetComponent<qn_ExplosionDamage>()) {
      BulletData data;
      data.isNetwork = IsNetwork;
      data.WeaponName = std::string(kWeaponName);
      // An unregistered icon names no weapon (never catalogue weapon 1).
      qn_KillFeed* feed = qn_KillFeed::Instance();
      data.WeaponID = feed ? feed->CustomIconGunID(data.WeaponName) : qn_KillFeed::kNoIcon;
      // With no named local actor the record keeps its default KeltActor.
      if (qn_GameManager* gm = qn_GameManager::Instance(); gm && !gm->LocalActor.Name.empty())
        data.KeltActor = gm->LocalActor;
      explosion->SetUp(data, qn_GameManager::LocalPlayerViewID());
    }
  // Only the owner has a marker to hide. The first of his missiles to hit hides it, and later ones
  // merely repeat the call.
  if (!IsNetwork)
    if (qn_KillStreakHandler* handler = qn_KillStreakHandler::Instance())
      if (qn_MissileGust* gust = handler->currentMissileExecuter.get()) gust->DisableIcon();
  Kelt::Destroy(&gameObject());
}

}  // namespace Kelt

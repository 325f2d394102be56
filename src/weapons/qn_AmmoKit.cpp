/*
 * Gives ammunition to the player who enters the trigger, then leaves the kit's removal to the item
 * manager.
 */
#include "weapons/qn_AmmoKit.h"

#include "core/event_handler.h"
#include "platform/engine/presentation.h"
#include "platform/physics/physics.h"
#include "weapons/qn_ItemManager.h"
#include "weapons/qn_MedicalKit.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AmmoKit);

void qn_AmmoKit::Awake() {
  gameObject().SetLayer(Layers::Trigger);
  AttachKitToItemManager(*this, typekit, m_manager);
}

void qn_AmmoKit::OnTriggerEnter(Collider& other) {
  // Ready blocks a second pickup until OnEnable clears it.
  if (!other.CompareTag("Player") || Ready) return;
  Ready = true;
  qn_EventHandler::OnAmmo(Bullets, Clips, Projectiles);
  if (!PickSound.empty()) AudioSource::On(gameObject()).PlayOneShot(PickSound, 1.f);
  qn_ItemManager* manager = m_manager.get();
  if (!manager) return;
  // Map kits are disabled by m_id, others destroyed by object name.
  if (typekit == 1) manager->DisableNew(m_id);
  else manager->DestroyGO(gameObject().name());
}

}  // namespace Kelt

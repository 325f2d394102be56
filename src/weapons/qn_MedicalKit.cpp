/*
 * Heals the local character through an event and has the kit taken away through the item manager.
 * On waking, AttachKitToItemManager sorts the kit into one of two types, and that type decides how
 * OnTriggerEnter reports it: by id or by name.
 */
#include "weapons/qn_MedicalKit.h"

#include "core/event_handler.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/physics/physics.h"
#include "player/qn_PlayerHealthManager.h"
#include "weapons/qn_ItemManager.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_MedicalKit);

bool AttachKitToItemManager(Component& kit, int& typekit, Ref<qn_ItemManager>& manager) {
  // Only the direct parent counts, so a kit nested deeper under the manager is treated as thrown
  // in and moved.
  if (Transform* parent = kit.transform().parent())
    if (auto* m = parent->gameObject().GetComponent<qn_ItemManager>()) {
      typekit = 1;
      manager = m;
      return true;
    }
  GameObject* tagged = GameObject::FindWithTag(qn_ItemManager::kTag);
  qn_ItemManager* m = tagged ? tagged->GetComponent<qn_ItemManager>() : nullptr;
  if (!m) {
    Debug::LogError("need to have a ItemManager in the scene");
    Destroy(&kit.gameObject());
    return false;
  }
  typekit = 2;
  manager = m;
  // Adopt must rename the kit before it can be taken, since that name is what DestroyGO sends.
  m->Adopt(kit.gameObject());
  return true;
}

void qn_MedicalKit::Awake() {
  gameObject().SetLayer(Layers::Trigger);
  AttachKitToItemManager(*this, typekit, m_manager);
}

void qn_MedicalKit::OnTriggerEnter(Collider& other) {
  if (!other.CompareTag("Player")) return;
  auto* health = other.transform().root().gameObject().GetComponent<qn_PlayerHealthManager>();
  if (!health) {
    Debug::Log(kNoHealth);
    return;
  }
  if (health->health >= health->maxHealth) return;  // a full player leaves the kit
  // The flag goes up before the event, so entering again before the kit disappears does not heal
  // twice.
  if (!Alredy) {
    Alredy = true;
    qn_EventHandler::PickUpEvent(m_amount);
  }
  qn_ItemManager* manager = m_manager.get();
  if (!manager) return;
  if (typekit == 1) manager->DisableNew(m_id);
  else manager->DestroyGO(gameObject().name());
}

}  // namespace Kelt

/*
 * Offers this object's transform to the match manager as a spawn position while enabled.
 */
#include "match/qn_SpawnPoint.h"

#include "match/qn_GameManager.h"
#include "platform/engine/presentation.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_SpawnPoint);

void qn_SpawnPoint::OnEnable() {
  if (qn_GameManager* gm = qn_GameManager::Instance()) {
    gm->AddSpawnPoint(m_Team, transform());
    registeredWith_ = gm;
  }
}

void qn_SpawnPoint::OnDisable() {
  // Uses the manager stored at enable; if there was none, nothing is removed.
  if (qn_GameManager* gm = registeredWith_.get()) gm->RemoveSpawnPoint(transform());
  registeredWith_.reset();
}

void qn_SpawnPoint::Start() {
  // The marker mesh is for the designers only.
  if (Renderer* r = GetComponent<Renderer>()) r->visible = false;
}

}  // namespace Kelt

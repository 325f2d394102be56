/*
 * Spends one of the player's kits to throw a marker that carries the class kit's id and call
 * delay, on a key press or a touch.
 */
#include "weapons/qn_ThrowKits.h"

#include "core/game_data.h"
#include "platform/engine/presentation.h"
#include "platform/physics/physics.h"
#include "progression/qn_ClassManager.h"
#include "weapons/qn_DropCaller.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ThrowKits);

void qn_ThrowKits::OnUpdate() {
  // While the player is typing in chat, the throw key is just a letter.
  if (qn_GameData::Instance().isChating) return;
  if (CanThrow() && Input::GetKeyDown(ThrowKey)) ThrowCaller(qn_ClassManager::Instance().ClassKit);
}

void qn_ThrowKits::OnMobileClick() {
  if (CanThrow()) ThrowCaller(qn_ClassManager::Instance().ClassKit);
}

void qn_ThrowKits::ThrowCaller(int id) {
  AmountOfKits -= 1;
  Transform* at = InstancePoint.get();
  if (!at) at = &transform();
  GameObject* marker = Instantiate(DropCallerPrefab, at->position(), Quat::identity);
  if (!marker) return;
  if (auto* caller = marker->GetComponent<qn_DropCaller>()) caller->SetUp(id, CallDelay);
  // The push follows this object's forward direction, even when InstancePoint sets the starting
  // place.
  if (Rigidbody* rb = marker->GetComponent<Rigidbody>()) rb->AddForce(transform().forward() * ForceImpulse);
  if (!SpawnSound.empty()) AudioSource::On(gameObject()).PlayOneShot(SpawnSound, 1.f);
}

}  // namespace Kelt

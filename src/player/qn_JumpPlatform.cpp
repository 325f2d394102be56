/*
 * Throws an entering player upward by passing JumpForce to its movement controller, then plays the
 * pad's sound if one is set.
 */
#include "player/qn_JumpPlatform.h"

#include "platform/engine/presentation.h"
#include "platform/physics/physics.h"
#include "player/qn_FirstPersonController.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_JumpPlatform);

void qn_JumpPlatform::OnTriggerEnter(Collider& other) {
  if (!other.CompareTag("Player")) return;
  auto* controller = other.GetComponent<qn_FirstPersonController>();
  // A disabled controller gets neither the push nor the sound.
  if (!controller || !controller->isActiveAndEnabled()) return;
  controller->PlatformJump(JumpForce);
  if (JumpSound.empty()) return;
  AudioSource::On(gameObject()).PlayOneShot(JumpSound);
}

}  // namespace Kelt

#pragma once
// The third-person body's animation: the hit reactions and the last
// velocity the ragdoll inherits. (The streamed animation parameters come
// with the player's network synchronisation.)

#include "core/updatable_behaviour.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"

namespace Kelt {

class qn_PlayerAnimations : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_PlayerAnimations)
  SceneRef<Animator> m_animator;
  KELT_FIELDS(qn_PlayerAnimations, m_animator)

  Vector3 velocity{0.f};  // world velocity of the body (the ragdoll starts with it)

  // Called on: remote copies, for a hit (or a refused hit) on this character.
  void OnGetHit();
};

}  // namespace Kelt

#include "player/qn_PlayerAnimations.h"

#include "platform/engine/random.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PlayerAnimations);

void qn_PlayerAnimations::OnGetHit() {
  Animator* a = m_animator.get();
  if (!a) return;
  a->Play(Random::value() < 0.5f ? "Left Hit" : "Right Hit", 2);
}

}  // namespace Kelt

/*
 * Slides the part roots between two sets of local positions. Start records the resting set, so it
 * must run before the first Move. One coroutine does the sliding, and absent roots are skipped.
 */
#include "progression/qn_AttachmentsPositions.h"

#include "platform/engine/time.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AttachmentsPositions);

std::array<Transform*, 4> qn_AttachmentsPositions::Roots() const {
  return {BarrelRoot.get(), OpticsRoot.get(), FeederRoot.get(), CylinderRoot.get()};
}

void qn_AttachmentsPositions::Start() {
  const auto roots = Roots();
  for (size_t i = 0; i < roots.size(); ++i)
    if (roots[i]) defaultPositions[i] = roots[i]->localPosition();
}

void qn_AttachmentsPositions::Move(bool apart, float seconds) {
  // Two moves at once would fight over the same roots.
  StopCoroutine("MoveRoutine");
  StartCoroutine("MoveRoutine", MoveRoutine(apart, seconds));
}

Routine qn_AttachmentsPositions::MoveRoutine(bool apart, float seconds) {
  // Starting from the current places lets an interrupted move turn back without a jump.
  std::array<Vector3, 4> from{};
  const auto roots = Roots();
  for (size_t i = 0; i < roots.size(); ++i)
    if (roots[i]) from[i] = roots[i]->localPosition();
  const std::array<Vector3, 4>& to = apart ? ApartPositions : defaultPositions;
  for (float t = 0.f; t < 1.f;) {
    co_await NextFrame{};
    // A 0.1 s frame of a 0.5 s move adds 0.2; zero seconds finishes in one frame without dividing.
    t = seconds > 0.f ? std::min(1.f, t + Time::deltaTime() / seconds) : 1.f;
    for (size_t i = 0; i < roots.size(); ++i)
      if (Transform* r = Roots()[i]) r->SetLocalPosition(Vec3::Lerp(from[i], to[i], t));
  }
}

}  // namespace Kelt

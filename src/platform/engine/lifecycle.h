#pragma once
// Engine-internal: the operations that move objects and components through
// their lifecycle. Game code never includes this.

#include "platform/engine/component.h"
#include "platform/engine/routine_state.h"

namespace Kelt {

class Lifecycle {
 public:
  // Runs Awake/OnEnable for every component of the subtree that is now
  // active in the hierarchy (objects built from data, SetActive(true)).
  static void Activate(GameObject& go);
  // Runs OnDisable for every enabled component of the subtree and ends
  // the routines hosted there.
  static void Deactivate(GameObject& go);
  static void EnableComponent(Component& c);
  static void DisableComponent(Component& c);
  // Destroy: OnDisable now, reads as missing now, queued for OnDestroy.
  static void Kill(GameObject& go);
  static void Kill(Component& c);
  // End of frame: OnDestroy for the subtree (components first, children after).
  static void RunOnDestroy(GameObject& go);
  static void Detach(GameObject& go);
  static void MarkPending(GameObject& go, bool pending);
  static bool IsPending(const GameObject& go);
  static void StopRoutinesOf(Component& c);
  static void MoveToScene(GameObject& go, Scene& to);
};

}  // namespace Kelt

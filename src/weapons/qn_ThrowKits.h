#pragma once
// On the local player: throws the class kit's marker (J, or the touch kit
// button) a limited number of times per life; the marker then calls the
// supply drop in.

#include "core/updatable_behaviour.h"
#include "platform/engine/input.h"
#include "platform/engine/scene.h"

#include <string>

namespace Kelt {

class qn_ThrowKits : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_ThrowKits)

  KeyCode ThrowKey = KeyCode::J;
  int AmountOfKits = 3;
  float ForceImpulse = 500.f;  // along this object's forward direction
  float CallDelay = 1.4f;      // seconds from the throw to the call
  std::string DropCallerPrefab = "DropCaller";  // marker template
  SceneRef<Transform> InstancePoint;            // where the marker appears; this object without one
  std::string SpawnSound;
  KELT_FIELDS(qn_ThrowKits, AmountOfKits, ForceImpulse, CallDelay, DropCallerPrefab, InstancePoint, SpawnSound)

  // Throws the marker for kit `id`.
  void ThrowCaller(int id);
  void OnMobileClick();

  void OnUpdate() override;

 private:
  bool CanThrow() const { return AmountOfKits > 0 && !DropCallerPrefab.empty(); }
};

}  // namespace Kelt

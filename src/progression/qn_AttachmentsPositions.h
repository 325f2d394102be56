#pragma once
// The part roots of a customizer weapon model (barrel, optics, feeder,
// cylinder) and where they rest, so the scene can pull the parts apart and
// put them back.

#include "platform/engine/component.h"
#include "platform/engine/math.h"
#include "platform/engine/scene.h"

#include <array>

namespace Kelt {

class qn_AttachmentsPositions : public Component {
 public:
  SceneRef<Transform> BarrelRoot, OpticsRoot, FeederRoot, CylinderRoot;
  std::array<Vector3, 4> ApartPositions{};  // local positions when pulled apart
  KELT_FIELDS(qn_AttachmentsPositions, BarrelRoot, OpticsRoot, FeederRoot, CylinderRoot, ApartPositions)

  std::array<Vector3, 4> defaultPositions{};  // recorded at start

  void Start() override;
  // Moves every root to its apart or resting place over `seconds`.
  void Move(bool apart, float seconds);

 private:
  Routine MoveRoutine(bool apart, float seconds);
  std::array<Transform*, 4> Roots() const;
};

}  // namespace Kelt

#pragma once
// A purely local planting: inside a bomb zone, holding F for PlantTime
// seconds plays the hand's planting animation and fills the progress bar;
// nothing is sent to other members.

#include "platform/engine/component.h"
#include "platform/engine/routine.h"

#include <string>

namespace Kelt {

class Animation;

class qn_BombDetonator : public Component {
 public:
  float PlantTime = 7.f;          // seconds [> 0]
  std::string PlantingAnimation;  // clip of the hand's Animation
  KELT_FIELDS(qn_BombDetonator, PlantTime, PlantingAnimation)

  bool isInZone = false;
  bool isPlanted = false;

  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  void OnEnterInZone(bool enter);
  void OnLocalDeath() { OnEnterInZone(false); }
  Routine DoPlanting();
  RoutineHandle planting_;
  bool listening_ = false;
};

}  // namespace Kelt

#pragma once
// The local player's planting and defusing (held key on desktop, held
// button on touch devices), the shared detonation countdown, the explosion
// and the carrier of the bomb.

#include "core/network_helper.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene.h"

#include <string>

namespace Kelt {

class qn_DemolitionBomb;

class qn_DemolitionBombManager : public qn_NetworkHelper {
 public:
  SceneRef<qn_DemolitionBomb> Bomb;
  std::string ExplosionPrefab;  // template made three times at the explosion
  KELT_FIELDS(qn_DemolitionBombManager, Bomb, ExplosionPrefab)

  static constexpr float kExplosionSpread = 5.f;   // metres around the bomb
  static constexpr float kExplosionEvery = 0.5f;   // seconds between the three blasts
  static constexpr float kRoundEndAfterBlast = 1.f;  // seconds
  static constexpr float kBlastLife = 3.f;           // seconds an explosion object stays

  // The carrier's actor number: 0 before any assignment, -1 once dropped or planted.
  int carrierActorNumber = 0;
  float detonationTime = 0.f;  // seconds left, refreshed every frame while planted
  bool isPlating = false, isPlantButtonPressed = false, isDefuseButtonPressed = false;

  static qn_DemolitionBombManager* Instance();

  bool isLocalPlayerTheCarrier() const;
  bool canLocalPlant() const;
  // detonationTime / DetonationTime while counting, else 0.
  float getFinalCountPercentage() const;

  // The held key (desktop only).
  // called on: every member, every frame
  void InputControl();
  // The touch buttons, pressed (true) and released (false).
  void OnPlantButton(bool press);
  void OnDefuseButton(bool press);
  void PlantBomb();
  void CancelPlant(bool byDeath);
  void DefuseBomb();
  void CancelDefuse(bool byDeath);
  // The countdown every member runs from the shared planting time.
  void StartDetonationCountDown(bool start);
  // Every sequence stops: the round ended.
  void StopAll();
  // The local carrier drops the bomb where it died.
  // called on: the member whose player died
  void OnLocalDeath();
  bool isPlanting() const { return plant_.running(); }
  bool isDefusing() const { return defuse_.running(); }
  void BlockWeapons();
  void ReleaseWeapons(bool takeFirst);

  void Update() override;

 private:
  Routine DoPlant();
  Routine DoDefuse();
  Routine DoDetonationCountDown();
  Routine Explosion(Vector3 at);
  RoutineHandle plant_, defuse_, countdown_;
};

}  // namespace Kelt

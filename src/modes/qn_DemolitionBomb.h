#pragma once
// The demolition bomb: its state machine on every member, driven by event
// 108 (taken, dropped, planted, defused) and by the master's carrier
// assignment (event 107), in the service's order. It lies on the map's
// bombStart place at a round's start, follows its carrier's carrierPoint,
// and shows a marker to the attackers while it lies on the ground.

#include "core/enums.h"
#include "modes/demolition_types.h"
#include "platform/engine/component.h"
#include "platform/engine/scene.h"
#include "platform/net/network.h"
#include "platform/physics/physics.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_DemolitionBomb : public Component {
 public:
  static constexpr float kMaxCoordinate = 100000.f;  // metres; positions farther out are refused

  LayerMask layerMask = (1 << Layers::Default) | (1 << Layers::Level);  // surfaces the bomb may be laid on
  std::string Place = "Bomb";          // the map's bombStart place (its InitialPosition and InitialRotation)
  Vector3 InitialPosition{0.f}, InitialRotation{0.f};  // metres; Euler degrees
  Vector3 onCarrierPosition{0.f}, onCarrierRotation{0.f};  // offset under a remote carrier's carrierPoint
  SceneRef<GameObject> bombModel;      // the visible bomb
  SceneRef<GameObject> bombEffects;    // active only while planted
  std::string bombIcon;                // marker over the lying bomb, for the attackers
  std::string pickUpSound;
  KELT_FIELDS(qn_DemolitionBomb, layerMask, Place, InitialPosition, InitialRotation, onCarrierPosition,
              onCarrierRotation, bombModel, bombEffects, bombIcon, pickUpSound)

  static constexpr float kIconSize = 30.f;  // pixels

  BombStatus bombStatus = BombStatus::Initial;
  float plantedTime = 0.f;  // synchronised clock at planting
  std::string plantedZone;  // the zone it was planted in
  int carrierViewID = 0;    // the carrier's character, while Carried
  bool visibleForLocal = false;
  std::vector<Ref<Collider>> colliders;
  // The marker of the last GUI pass: top-left corner in pixels.
  bool markerShown = false;
  Vector2 markerCorner{0.f};

  static qn_DemolitionBomb* Instance();

  bool isAvailableToPlant() const { return bombStatus == BombStatus::Carried; }
  bool isAvailableToDefuse() const { return bombStatus == BombStatus::Actived; }

  // The round's start: lying at its initial place.
  // called on: every member
  void ResetToInit();
  void SetColliderActive(bool active);
  // A carrier: the master's assignment or a pick-up.
  // called on: every member, in the service's order
  void SetCarrier(int carrierID, int viewID);
  // The carrier's member left: the bomb lies where it was.
  // called on: every member
  void DropWhereItIs();

  // A late joiner takes the bomb's state from the master: carried by
  // carrierID's character viewID, lying (dropped or defused) or planted at
  // position/rotation at `time` in `zone`. Initial leaves it at its start.
  // called on: the member that joined during a round
  void CatchUp(BombStatus status, int carrierID, int viewID, const Vector3& position, const Quaternion& rotation,
               float time, const std::string& zone);

  // called on: the planter's member
  void OnLocalPlant();
  // called on: the defuser's member
  void OnLocalDefuse();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void LateUpdate() override;
  void OnTriggerEnter(Collider& other) override;

 private:
  // Event 108 from any member; each type checks its sender.
  void OnEventReceived(const NetTable* payload, int senderActor);
  void PickUp(int carrierID, int viewID);
  void Drop(const Vector3& position, const Quaternion& rotation);
  void Plant(const Vector3& position, const Quaternion& rotation, float time, const std::string& zone);
  void Defuse();
  void LieAt(const Vector3& position, const Quaternion& rotation);
  void ShowModel(bool show);
  void ActivateEffects(bool active);

  Ref<Transform> follow_;  // the remote carrier's carrierPoint
  bool listening_ = false;
};

// Where a bomb laid by a ray lies: the hit point, turned to look along the
// hit normal with world up; none without a hit.
struct BombPlacement {
  Vector3 position{0.f};
  Quaternion rotation{1.f, 0.f, 0.f, 0.f};
};
BombPlacement PlaceOnHit(const RaycastHit& hit);

}  // namespace Kelt

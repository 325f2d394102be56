#pragma once
// One team's flag. It stands on the map's "flag" place of its name; an enemy
// takes it at home, anybody takes it away from home when nobody carries it
// (its owners return it so), it follows its carrier, goes home when
// captured, lies where a dead carrier dropped it and goes home by itself
// ReturnTime seconds later.
//
// Authority: the toucher announces a pick-up and the carrier its capture;
// the master detects a carrier's death, counts the return and sends drops
// and returns. Every call goes to every member in the service's order and
// is kept for members who join later; the master clears a flag's kept calls
// as it sends it home.

#include "core/enums.h"
#include "core/network_helper.h"
#include "platform/engine/scene.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_PlayerSettings;
class qn_CaptureOfFlag;

enum class FlagState : int32_t { InHome = 0, PickUp = 1, Captured = 2, Dropped = 3 };

class qn_FlagPoint : public qn_NetworkHelper {
 public:
  static constexpr std::string_view kRpcChangeFlagState = "OnChangeFlagState";
  static constexpr std::string_view kRpcDropFlag = "OnDropFlag";
  static constexpr float kCaptureDistance = 3.f;  // metres between the two flags
  static constexpr float kMaxCoordinate = 100000.f;  // metres; a drop farther out is refused

  Kelt::Team Team = Kelt::Team::Team1;  // qualified: the member shares the type's name
  std::string Place;                    // the map's flag place it stands on ("Team1Flag")
  std::string FlagIcon;                 // screen marker picture
  SceneRef<Transform> IconTarget;       // where the marker is anchored (the flag itself when empty)
  Vector2 IconSize{7.f, 7.f};           // pixels, before the 13-pixel margin
  float ReturnTime = 20.f;              // seconds a dropped flag waits before going home [>= 0]
  KELT_FIELDS(qn_FlagPoint, Team, Place, FlagIcon, IconTarget, IconSize, ReturnTime)

  static constexpr float kIconMargin = 13.f;

  FlagState State = FlagState::InHome;
  Vector4 IconColor{1.f};
  // Seconds left before the automatic return; -1 when not counting. It
  // starts at 0, so the master sends every flag home on its first frame.
  float m_ReturnTimer = 0.f;
  Vector3 m_HomePosition{0.f};
  Ref<qn_PlayerSettings> m_CarryingPlayer;
  // The marker of the last GUI pass: top-left corner and size in pixels.
  bool markerShown = false;
  Vector4 markerRect{0.f};

  // At home, only an enemy of the flag's team; away, anybody, while no one carries it.
  bool CanBePickedUpBy(const qn_PlayerSettings& player) const;
  bool IsHome() const;
  bool isCarried() const { return carried_; }
  // The master sends the flag home; elsewhere nothing.
  void ReturnFlag();
  // The master drops the flag where it is.
  void DropFlag();
  // The point and the personal score of a capture.
  // called on: the capturer's member
  void OnLocalCaptureOne();

  void Awake() override;
  void Start() override;
  // After the frame's movement: drop, carrying, capture, return timer, marker.
  void LateUpdate() override;
  void OnTriggerEnter(Collider& other) override;

 private:
  // "OnChangeFlagState" (int newState): from the acting member; PickUp from
  // anyone, Captured from the carrier's member, InHome and Dropped from the master.
  void RpcChangeFlagState(NetArgs args, const NetMessageInfo& info);
  // "OnDropFlag" (Vector3 position): from the master.
  void RpcDropFlag(NetArgs args, const NetMessageInfo& info);
  void OnChangeFlagState(FlagState newState, const NetPlayer& sender);
  void OnDropFlag(const Vector3& position, double sentAt);
  void OnPickup(const NetPlayer& member);
  void OnCapture(const NetPlayer& member);
  void OnReturn();
  void SendState(FlagState state);
  void HandleFlagDrop();
  void UpdatePosition();
  void HandleFlagCapture();
  void HandleReturnTimer();
  void UpdateMarker();
  void SendHome();
  void ClearCarrier();
  qn_PlayerSettings* Carrier() const;

  bool carried_ = false;       // a carrier was set (its character may be gone since)
  int carrierActor_ = 0;       // the carrier's member
  bool dropSent_ = false;      // the master's drop is on its way back
  bool captureSent_ = false;   // this member's capture is on its way back
  bool returnSent_ = false;    // the master's return is on its way back
};

}  // namespace Kelt

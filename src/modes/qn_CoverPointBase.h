#pragma once
// A cover point's scene object: it stands on the map's "coverPoint" place
// of its name with a trigger of the place's size, reports the local
// character going in and out, runs the capture fill, shows the owner's and
// the capture's colours, and keeps its screen marker.

#include "core/enums.h"
#include "core/network_helper.h"
#include "platform/engine/routine.h"

#include <optional>
#include <string>

namespace Kelt {

class qn_CoverPoint;
struct qn_CPBaseInfo;

class qn_CoverPointBase : public qn_NetworkHelper {
 public:
  int PointID = 0;           // index in the mode's objetivePoints
  std::string Place;         // the map's coverPoint place it stands on ("A")
  std::string Icon;          // screen marker picture
  Vector3 Offset{0.f, 3.f, 0.f};  // marker offset from the point, metres
  float size = 25.f;         // marker square, pixels
  Vector4 iconColor{1.f};
  KELT_FIELDS(qn_CoverPointBase, PointID, Place, Icon, Offset, size, iconColor)

  static constexpr float kColorAlpha = 0.2f;
  static constexpr float kMarkerMargin = 12.f;  // pixels kept from the screen edges

  int cacheDomineIn = 7;  // seconds, the mode's TimeToDominatePoint
  bool isLocalIn = false;
  float takingProgress = 0.f;  // 0..1

  // What the point shows: the world icon's fill (BaseIcon), the icon's
  // background (BackgroundImg) and the ground disc's "_TintColor".
  float iconFill = 1.f;
  Vector4 backgroundColor{1.f, 1.f, 1.f, kColorAlpha};
  Vector4 tintColor{1.f, 1.f, 1.f, kColorAlpha};
  // The screen marker of the last GUI pass: centre in pixels from the top left.
  bool markerShown = false;
  Vector2 markerCenter{0.f};

  // The entry PointID of the mode's objetivePoints; null when out of range.
  qn_CPBaseInfo* info() const;

  // Starts the fill for `team`, in place of a running one (one fill per
  // point: two would take it twice as fast).
  void StartTakingThisPoint(Team team);
  // Pauses: the progress is kept.
  void StopTaking();
  // Stops, clears the progress and shows the owner again.
  void CancelTaking();
  // The fill completed.
  // called on: every member, each by its own fill
  void OnDomine(Team team);
  // Shows the owner, no capture (after a late joiner's state).
  void RefreshInfo();
  bool isFilling() const;

  void Awake() override;
  void Start() override;
  // The GUI pass: the screen marker.
  void LateUpdate() override;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;

 private:
  Routine FillIcon(Team team);
  void ShowOwner();
  RoutineHandle fill_;
};

// The marker's centre in pixels from the top left, clamped `margin` inside
// the screen; none when the point is behind the camera.
// screen: origin bottom left, z the distance in front of the camera.
std::optional<Vector2> ScreenMarkerCenter(const Vector3& screen, float width, float height, float margin);

}  // namespace Kelt

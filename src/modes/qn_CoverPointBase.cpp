/*
 * Notices the local character at one point, runs the timed capture and works out colours and the
 * screen marker. Trigger events go to the mode; the point's shared rules answer later with
 * StartTakingThisPoint, StopTaking or CancelTaking. The fill is a coroutine, but its progress
 * lives in takingProgress, outside the routine, so a new fill can go on where a stopped one ended.
 * A completed fill writes the owner into the point's entry and then tells the mode.
 */
#include "modes/qn_CoverPointBase.h"

#include "core/extensions.h"
#include "hud/qn_CovertPointUI.h"
#include "match/qn_GameManager.h"
#include "match/qn_RoomMenu.h"
#include "modes/map_trigger.h"
#include "modes/qn_CoverPoint.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"

#include <algorithm>
#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CoverPointBase);

std::optional<Vector2> ScreenMarkerCenter(const Vector3& screen, float width, float height, float margin) {
  if (screen.z <= 0.f) return std::nullopt;
  // std::clamp needs a lower bound no greater than the upper. On a screen 20 wide with margin 12
  // the upper would be 8, so the inner max lifts it to 12.
  const float x = std::clamp(screen.x, margin, std::max(margin, width - margin));
  // Turns the origin from bottom to top: at height 1080, a y of 1000 becomes 80.
  const float y = std::clamp(height - screen.y, margin, std::max(margin, height - margin));
  return Vector2(x, y);
}

qn_CPBaseInfo* qn_CoverPointBase::info() const {
  qn_CoverPoint* mode = qn_CoverPoint::Instance();
  return mode ? mode->Point(PointID) : nullptr;
}

void qn_CoverPointBase::Awake() { PlaceMapTrigger(*this, "coverPoint", Place, "Cover point"); }

void qn_CoverPointBase::Start() {
  // FillIcon divides by this, so it is kept at 1 or more; without a mode the default stays.
  if (qn_CoverPoint* mode = qn_CoverPoint::Instance()) cacheDomineIn = std::max(1, mode->TimeToDominatePoint);
  ShowOwner();
}

// --- entering and leaving -----------------------------------------------------

void qn_CoverPointBase::OnTriggerEnter(Collider& other) {
  if (!IsLocalCharacter(other)) return;
  if (qn_CoverPoint* mode = qn_CoverPoint::Instance()) mode->OnLocalPlayerEnterInPoint(*this);
}

void qn_CoverPointBase::OnTriggerExit(Collider& other) {
  if (!IsLocalCharacter(other)) return;
  if (qn_CoverPoint* mode = qn_CoverPoint::Instance()) mode->OnLocalPlayerExitPoint(*this);
}

// --- the capture fill ------------------------------------------------------------

bool qn_CoverPointBase::isFilling() const { return fill_.running(); }

void qn_CoverPointBase::StartTakingThisPoint(Team team) {
  StopTaking();
  fill_ = StartCoroutine("FillIcon", FillIcon(team));
}

void qn_CoverPointBase::StopTaking() {
  if (fill_.running()) StopCoroutine(fill_);
  fill_ = {};
}

void qn_CoverPointBase::CancelTaking() {
  StopTaking();
  takingProgress = 0.f;
  iconFill = 1.f;
  ShowOwner();
}

Routine qn_CoverPointBase::FillIcon(Team team) {
  const Vector4 to = qn_Extensions::GetTeamColor(team, kColorAlpha);
  while (true) {
    // Tested at the head of a pass, so a full bar stays up for one frame before OnDomine hides it.
    if (takingProgress >= 1.f) {
      OnDomine(team);
      co_return;
    }
    // Turns seconds into a share of the whole: with 7 s to fill, a frame of 0.07 s adds 0.01. The
    // last step may overshoot 1, which is why the colour mix below is capped.
    takingProgress += Time::deltaTime() / static_cast<float>(cacheDomineIn);
    iconFill = 1.f - takingProgress;
    const qn_CPBaseInfo* point = info();
    const Vector4 from = qn_Extensions::GetTeamColor(point ? point->TeamOwner : Team::None, kColorAlpha);
    tintColor = glm::mix(from, to, std::min(takingProgress, 1.f));
    tintColor.w = kColorAlpha;
    // The seconds left are rounded down: halfway through 7 s, 3.5 shows as 3.
    if (isLocalIn)
      if (qn_CovertPointUI* ui = qn_CovertPointUI::Instance())
        ui->ShowBar(true, takingProgress,
                    static_cast<int>(std::floor(cacheDomineIn - takingProgress * static_cast<float>(cacheDomineIn))));
    co_await NextFrame{};
  }
}

void qn_CoverPointBase::OnDomine(Team team) {
  iconFill = 1.f;
  if (isLocalIn)
    if (qn_CovertPointUI* ui = qn_CovertPointUI::Instance()) ui->HideBar();
  takingProgress = 0.f;
  backgroundColor = qn_Extensions::GetTeamColor(team, kColorAlpha);
  qn_CPBaseInfo* point = info();
  if (!point) return;
  // Owner and status are set before OnPointTaken, which finds the players to reward through the
  // new owner.
  point->TeamOwner = team;
  point->pointStatus = CovertPointStatus::Taked;
  if (qn_CoverPoint* mode = qn_CoverPoint::Instance()) mode->OnPointTaken(*point, team);
}

void qn_CoverPointBase::RefreshInfo() {
  iconFill = 1.f;
  ShowOwner();
}

void qn_CoverPointBase::ShowOwner() {
  const qn_CPBaseInfo* point = info();
  backgroundColor = tintColor = qn_Extensions::GetTeamColor(point ? point->TeamOwner : Team::None, kColorAlpha);
}

// --- the screen marker ------------------------------------------------------------

void qn_CoverPointBase::LateUpdate() {
  // Hidden until proven visible, so the early returns below leave no marker from the last frame.
  markerShown = false;
  qn_GameManager* gm = qn_GameManager::Instance();
  // Where there is a game manager its camera decides, even when it is null; Camera::main serves
  // only without one.
  Camera* cam = gm ? gm->CameraRendered() : Camera::main();
  qn_RoomMenu* menu = qn_RoomMenu::Instance();
  if (!cam || (menu && menu->isPaused())) return;
  const Vector3 screen = cam->WorldToScreenPoint(transform().position() + Offset);
  auto centre = ScreenMarkerCenter(screen, static_cast<float>(Screen::width()), static_cast<float>(Screen::height()),
                                   kMarkerMargin);
  if (!centre) return;
  markerShown = true;
  markerCenter = *centre;
}

}  // namespace Kelt

/*
 * Holds at most one waiting callback for a full-screen map choice. Opening stores it, a pointed
 * place is handed to it, and cancelling drops it without a call.
 */
#include "hud/qn_MiniMap.h"

#include "platform/engine/scene.h"

#include <utility>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_MiniMap);

qn_MiniMap* qn_MiniMap::Instance() { return FindInstance<qn_MiniMap>(); }

void qn_MiniMap::OpenFullScreenAndWaitForIndication(std::function<void(const Vector3&)> callback) {
  // A second open replaces an earlier waiter, which then gets no call.
  waiter_ = std::move(callback);
  SetValue("fullScreen", "shown");
  Record("OpenFullScreen");
}

void qn_MiniMap::CancelWaiterForIndication() {
  waiter_ = nullptr;
  SetValue("fullScreen", "hidden");
  Record("CancelWaiter");
}

void qn_MiniMap::Indicate(const Vector3& worldPoint) {
  // A point that arrives while nobody waits is ignored and not recorded.
  if (!waiter_) return;
  // Taken out first: the callback may open the map again.
  auto callback = std::exchange(waiter_, nullptr);
  SetValue("fullScreen", "hidden");
  Record("Indicate", worldPoint);
  callback(worldPoint);
}

void qn_MiniMap::SetCursorIcon(std::string_view picture, const Vector2& hotSpot) {
  SetValue("cursor", std::string(picture));
  Record("SetCursorIcon", picture, hotSpot.x, hotSpot.y);
}

}  // namespace Kelt

#pragma once
// The minimap's full-screen pointing mode: a screen opens the map full
// screen and waits for the player to point at a place; the chosen world
// point goes to its callback once. Visible state: "fullScreen"
// ("shown"/"hidden"), "cursor" (the pointer picture, "" for the normal one).

#include "platform/engine/hud.h"
#include "platform/engine/math.h"

#include <functional>
#include <string_view>

namespace Kelt {

class qn_MiniMap : public HudPiece {
 public:
  static qn_MiniMap* Instance();

  void OpenFullScreenAndWaitForIndication(std::function<void(const Vector3&)> callback);
  // Closes the full-screen map without a choice.
  void CancelWaiterForIndication();
  // The player pointed at a world point (the map's touch or click input).
  void Indicate(const Vector3& worldPoint);
  bool isWaiting() const { return static_cast<bool>(waiter_); }

  // The pointer's picture and hot spot (pixels); "" restores the normal pointer.
  void SetCursorIcon(std::string_view picture, const Vector2& hotSpot = Vector2(0.f));

 private:
  std::function<void(const Vector3&)> waiter_;
};

}  // namespace Kelt

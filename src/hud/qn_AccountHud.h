#pragma once
// The account screens: the sign-in scene's panels, the lobby's profile and
// ranking window, the support window and the administration scene. Each is
// a qn_ScreenHud whose element names are the components' own field names
// ("LogText", "LoadingUI", "GuestButton", ...).

#include "hud/qn_ScreenHud.h"

namespace Kelt {

// The sign-in scene: also the panel shown (ChangePanel) and the fade.
class qn_LoginHud : public qn_ScreenHud {
 public:
  static qn_LoginHud* Instance();
  void ShowPanel(int id);
  int panel() const { return panel_; }
  // The full-screen fade group's alpha (written every frame of a fade, not recorded).
  float fadeAlpha = 0.f;

 private:
  int panel_ = -1;
};

class qn_ProfileHud : public qn_ScreenHud {
 public:
  static qn_ProfileHud* Instance();
};

class qn_SupportHud : public qn_ScreenHud {
 public:
  static qn_SupportHud* Instance();
  // The sliding window's anchored x position.
  float windowX = 0.f;
};

class qn_AdminHud : public qn_ScreenHud {
 public:
  static qn_AdminHud* Instance();
};

}  // namespace Kelt

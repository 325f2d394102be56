#pragma once
// The crosshair: its type by weapon, the aim and crouch states, the shot
// pulse, blocking, and the automatic-fire progress bar. State is kept;
// only changes are recorded (fire pulses are counted).

#include "platform/engine/hud.h"

namespace Kelt {

class qn_CrosshairHud : public HudPiece {
 public:
  static qn_CrosshairHud* Instance();

  // 0 default, 1 knife, 2 shotgun, 3 grenade.
  void ChangeType(int type);
  void OnAim(bool aiming);
  void OnFire() { ++fires_; }
  void Block(bool blocked);
  void SetCrouch(bool crouching);
  void SetAutoFireBar(bool shown, float fill);

  int type() const { return type_; }
  bool aiming() const { return aiming_; }
  bool blocked() const { return blocked_; }
  int fires() const { return fires_; }
  bool autoFireBarShown() const { return barShown_; }
  float autoFireBarFill() const { return barFill_; }

 private:
  int type_ = 0;
  bool aiming_ = false;
  bool blocked_ = false;
  bool crouching_ = false;
  int fires_ = 0;
  bool barShown_ = false;
  float barFill_ = 0.f;
};

}  // namespace Kelt

#pragma once
// A class button of the class-customization scene. The button of the
// current class is drawn 10 units taller. Visible state: "width", "height".

#include "core/enums.h"
#include "platform/engine/hud.h"
#include "platform/engine/scene.h"

namespace Kelt::ClassCustomization {

class qn_ClassCustomize;

class qn_ClassButtonHandler : public HudPiece {
 public:
  PlayerClass m_PlayerClass = PlayerClass::Assault;
  SceneRef<qn_ClassCustomize> Target;  // the scene's customizer when not set
  float DefaultWidth = 160.f;          // units
  float DefaultHeight = 60.f;          // units
  KELT_FIELDS(qn_ClassButtonHandler, m_PlayerClass, Target, DefaultWidth, DefaultHeight)

  static constexpr float kHighlightExtraHeight = 10.f;

  void SendNewClass();
  void Highlight(bool on);
  bool highlighted() const { return highlighted_; }

 private:
  bool highlighted_ = false;
};

}  // namespace Kelt::ClassCustomization

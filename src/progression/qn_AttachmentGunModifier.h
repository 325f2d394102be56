#pragma once
// On an attachment model of a first-person weapon: while the model is
// shown, the gun carries the attachment's changes (aim position, shot
// sound, magazine size, aim field of view, extra damage, spread); hiding the
// model takes them off again, so showing it twice never stacks them.

#include "platform/engine/component.h"
#include "platform/engine/math.h"
#include "platform/engine/scene.h"

#include <string>

namespace Kelt {

class qn_Gun;

class qn_AttachmentGunModifier : public Component {
 public:
  bool OverrideAimPosition = false;
  bool disableScope = false;  // kept for content: no gun here has a separate scope component
  Vector3 AimPosition{0.f};
  int extraZoom = 0;          // degrees added to the aim field of view
  bool OverrdieFireSound = false;
  std::string FireSound;
  int extraDamage = 0;        // the gun's extra damage while shown (0: left alone)
  float extraSpread = 0.f;    // added to both ends of the spread range
  bool AddBullets = false;
  int ExtraBullets = 0;       // magazine size added
  SceneRef<qn_Gun> m_Gun;     // the gun modified; the nearest one above when unset
  KELT_FIELDS(qn_AttachmentGunModifier, OverrideAimPosition, disableScope, AimPosition, extraZoom, OverrdieFireSound,
              FireSound, extraDamage, extraSpread, AddBullets, ExtraBullets, m_Gun)

  void OnEnable() override;
  void OnDisable() override;
  bool applied() const { return applied_.get() != nullptr; }

 private:
  qn_Gun* FindGun();
  Ref<qn_Gun> applied_;  // the gun carrying this attachment's changes
  Vector3 previousAim_{0.f};
  std::string previousSound_;
};

}  // namespace Kelt

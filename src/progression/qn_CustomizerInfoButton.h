#pragma once
// A weapon button of the customizer scene: name, icon and the lock (a
// priced weapon not bought, or a level too low when weapons lock by level).
// Screen elements: "NameText", "Icon", "LockedText", "LockUI", "Button".

#include "hud/qn_ScreenHud.h"

namespace Kelt {

class qn_Customizer;
class qn_CustomizerManager;

class qn_CustomizerInfoButton : public qn_ScreenHud {
 public:
  // 0 open, 1 must be bought, 2 level too low, 3 bought and the shop lets
  // purchases skip the level lock.
  int lockStatus = 0;
  int WeaponID = 0;

  void Init(qn_Customizer& model, qn_CustomizerManager& manager);
  void OnClick();

 private:
  Ref<qn_CustomizerManager> manager_;
};

}  // namespace Kelt

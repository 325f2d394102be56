#pragma once
// The customizer scene: one weapon model at a time, its attachment and
// camouflage lists, saving the choice, leaving (with a warning when the
// choice is not saved), random choices and the model's separate and
// auto-rotate toggles. Screen elements: "SeparateButton" and
// "AutoRotateButton" (labels), "UnsavedWarning", "LoadingUI".

#include "hud/qn_ScreenHud.h"
#include "progression/customizer_records.h"

#include <string>
#include <vector>

namespace Kelt {

class qn_Customizer;
class qn_CustomizerInfoButton;

class qn_CustomizerManager : public qn_ScreenHud {
 public:
  std::string ReturnScene = "MainMenu";
  int defaultFirstWeapon = 0;
  float DetachDuration = 0.2f;   // seconds the parts take to move apart or back
  float RotateSpeed = 10.f;      // the drag rotation's degrees per unit
  float AutoRotSpeed = -60.f;    // degrees per second
  float ChangeDuration = 0.4f;   // the "Change" animation; the model swaps halfway
  KELT_FIELDS(qn_CustomizerManager, ReturnScene, defaultFirstWeapon, DetachDuration, RotateSpeed, AutoRotSpeed,
              ChangeDuration)

  // One button of the attachment or camouflage list.
  struct ListButton {
    std::string Name;     // label, or the camouflage's preview
    int ID = 0;
    bool interactable = true;
    bool blocked = false;  // camouflages: the block overlay
    std::string priceText;
    float fadeDelay = 0.f;  // seconds before it fades in
  };
  std::vector<ListButton> attachButtons;
  std::vector<ListButton> camoButtons;
  qn_AttachType shownType = qn_AttachType::Suppressers;

  Ref<qn_Customizer> CurrentCustomizer;
  bool isSave = false;
  bool isLoading = false;
  int savedWeaponID = 0;

  static constexpr float kButtonFadeStep = 0.04f;  // seconds between list buttons

  static qn_CustomizerManager* Instance();

  void Awake() override;

  // The model whose WeaponID is `id` (the weapon buttons).
  void ShowWeapon(int id);
  void ChangeAttachWindow(const std::vector<AttachInfo>& list, qn_AttachType type);
  void ShowCamos(const std::string& weaponName);
  void OnSelectAttachment(qn_AttachType type, int id);
  void OnSelectCamo(int id);
  void Save();
  void Exit();
  void ForceExit();
  void Separate();
  void AutoRotate();
  void Randomize();

  std::vector<qn_Customizer*> AllCustom() const;
  std::vector<qn_CustomizerInfoButton*> WeaponButtons() const;

 private:
  void SwapModel(int id);
  std::vector<Ref<qn_Customizer>> models_;
  std::vector<Ref<qn_CustomizerInfoButton>> buttons_;
};

}  // namespace Kelt

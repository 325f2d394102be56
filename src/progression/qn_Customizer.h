#pragma once
// One weapon model of the customizer scene: the choice being edited, the
// camouflages the player may use, and the model's part separation and
// rotation.

#include "core/gun_info.h"
#include "core/updatable_behaviour.h"
#include "progression/customizer_parts.h"

#include <optional>
#include <string>
#include <vector>

namespace Kelt {

class qn_AttachmentsPositions;

class qn_Customizer : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_Customizer)

  int WeaponID = 0;
  std::string WeaponName;
  CustomizerAttachments Attachments;
  CustomizerCamoRender CamoRender;
  SceneRef<qn_AttachmentsPositions> Positions;  // this object's when unset
  KELT_FIELDS(qn_Customizer, WeaponID, WeaponName, Attachments, CamoRender, Positions)

  CustomizerChoice AttachmentsIDs{};
  std::optional<CustomizerInfo> WeaponInfo;
  std::vector<int> availableCamos;  // positions in the weapon's Camos
  bool Customize = false;           // parts pulled apart
  bool AutoRot = false;

  void Awake() override;
  void OnEnable() override;
  void OnUpdate() override;

  void ChangeAttachment(qn_AttachType type, int id);
  // False (nothing changed) for a camouflage the player may not use.
  bool ChangeCamo(int id);
  void Save();
  void Randomize();
  void Separate();
  void AutoRotate(bool on);
  const qn_GunInfo* GetWeaponInfo() const;
  int GunID() const { return WeaponID; }
  // Every camouflage free, bought, or everything without an account object.
  void RefreshAvailableCamos();
  bool IsCamoAvailable(int camoID) const;

 private:
  bool loaded_ = false;
};

}  // namespace Kelt

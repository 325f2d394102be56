#pragma once
// The parts of a weapon model the customizer changes: its attachment models
// (one list per attachment type, a model per position) and the renderer
// that takes the camouflage.

#include "platform/engine/json.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "progression/customizer_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

struct CustomizerModelInfo {
  std::string Name;
  int ID = 0;                   // the position of its entry in the weapon's list
  SceneRef<GameObject> Model;   // may be absent (a "none" choice)
  AttachInfo Info;
  KELT_RECORD(CustomizerModelInfo, Name, ID, Model)
  void SetInfo(const AttachInfo& info) {
    Name = info.Name;
    ID = info.ID;
  }
};

struct CustomizerAttachments {
  std::vector<CustomizerModelInfo> Suppressers, Sights, Foregrips, Magazines;
  KELT_RECORD(CustomizerAttachments, Suppressers, Sights, Foregrips, Magazines)

  // Hides every model, then shows the chosen one of each list (a position
  // without a model is skipped).
  void Apply(const CustomizerChoice& choice);
  // Each model's Info := the weapon's entry of the same type at its ID.
  void GetAttachmentInfo(std::string_view weaponName);
  std::vector<CustomizerModelInfo>& Of(qn_AttachType type);
};

struct CustomizerCamoRender {
  int MaterialID = 0;  // the renderer's material slot (the platform renderer has one)
  SceneRef<Renderer> Render;
  CamoInfo Info;
  KELT_RECORD(CustomizerCamoRender, MaterialID, Render)

  // The weapon's camouflage with that ID onto the renderer; false (nothing
  // changed) without a renderer, weapon entry or such camouflage.
  bool ApplyCamo(std::string_view weaponName, int camoID);
};

}  // namespace Kelt

/*
 * Turns a customizer choice into what a weapon model shows: its active attachment models and its
 * renderer's material. Models are picked by position in this model's own lists. Descriptions and
 * camouflages come from the customizer data under the weapon's name, and an unknown name changes
 * nothing.
 */
#include "progression/customizer_parts.h"

#include "progression/qn_CustomizerData.h"

namespace Kelt {

// A type without its own case, Camo included, yields Magazines; the callers here pass just the
// four attachment types.
std::vector<CustomizerModelInfo>& CustomizerAttachments::Of(qn_AttachType type) {
  switch (type) {
    case qn_AttachType::Suppressers: return Suppressers;
    case qn_AttachType::Sights: return Sights;
    case qn_AttachType::Foregrips: return Foregrips;
    default: return Magazines;
  }
}

void CustomizerAttachments::Apply(const CustomizerChoice& choice) {
  for (auto* list : {&Suppressers, &Sights, &Foregrips, &Magazines})
    for (CustomizerModelInfo& m : *list)
      if (GameObject* go = m.Model.get()) go->SetActive(false);
  const qn_AttachType types[] = {qn_AttachType::Suppressers, qn_AttachType::Sights, qn_AttachType::Foregrips,
                                 qn_AttachType::Magazine};
  for (qn_AttachType t : types) {
    std::vector<CustomizerModelInfo>& list = Of(t);
    const int at = choice[static_cast<size_t>(t)];
    // Position 3 in a list of three shows nothing, and the list stays hidden.
    if (list.empty() || at < 0 || static_cast<size_t>(at) >= list.size()) continue;
    if (GameObject* go = list[static_cast<size_t>(at)].Model.get()) go->SetActive(true);
  }
}

void CustomizerAttachments::GetAttachmentInfo(std::string_view weaponName) {
  const CustomizerInfo* weapon = qn_CustomizerData::Instance().GetWeapon(weaponName);
  if (!weapon) return;
  const qn_AttachType types[] = {qn_AttachType::Suppressers, qn_AttachType::Sights, qn_AttachType::Foregrips,
                                 qn_AttachType::Magazine};
  for (qn_AttachType t : types) {
    const std::vector<AttachInfo>& entries = *weapon->Attachments.Of(t);
    // Matched by the model's ID, not its place in this list; an ID outside the entries keeps its
    // old Info.
    for (CustomizerModelInfo& m : Of(t))
      if (m.ID >= 0 && static_cast<size_t>(m.ID) < entries.size()) m.Info = entries[static_cast<size_t>(m.ID)];
  }
}

bool CustomizerCamoRender::ApplyCamo(std::string_view weaponName, int camoID) {
  Renderer* r = Render.get();
  const CustomizerInfo* weapon = qn_CustomizerData::Instance().GetWeapon(weaponName);
  if (!r || !weapon) return false;
  for (const CamoInfo& c : weapon->Camos)
    if (c.ID == camoID) {
      Info = c;
      r->material = c.Camo;
      return true;
    }
  return false;
}

}  // namespace Kelt

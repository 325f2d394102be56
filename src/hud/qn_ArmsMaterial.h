/*
 * Holds one material name per team plus a neutral one, and the name chosen last.
 */
#pragma once
// The first-person arms' material, chosen by team.

#include "core/enums.h"
#include "platform/engine/hud.h"

#include <string>

namespace Kelt {

class qn_ArmsMaterial : public HudPiece {
 public:
  std::string Team1Material = "arms/team1";
  std::string Team2Material = "arms/team2";
  std::string NeutralMaterial = "arms/neutral";  // free-for-all
  KELT_FIELDS(qn_ArmsMaterial, Team1Material, Team2Material, NeutralMaterial)

  void SelectTeamMaterial(Team team);
  const std::string& material() const { return material_; }

 private:
  // Empty until SelectTeamMaterial runs. It is a copy, so changing a name above shows up here
  // after the next selection.
  std::string material_;
};

}  // namespace Kelt

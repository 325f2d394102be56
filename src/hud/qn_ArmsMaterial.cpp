/*
 * Picks the arms' material name by team; a value other than Team1 or Team2 gets the neutral one.
 */
#include "hud/qn_ArmsMaterial.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ArmsMaterial);

void qn_ArmsMaterial::SelectTeamMaterial(Team team) {
  material_ = team == Team::Team1 ? Team1Material : team == Team::Team2 ? Team2Material : NeutralMaterial;
  Record("SelectTeamMaterial", material_);
}

}  // namespace Kelt

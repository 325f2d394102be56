/*
 * Resolves an authored weapon entry to its catalogue record, afresh on each call.
 */
#include "progression/class_customization_types.h"

#include "core/game_data.h"

namespace Kelt::ClassCustomization {

const qn_GunInfo* WeaponItemData::Info() const { return qn_GameData::Instance().GetWeapon(GunID); }

}  // namespace Kelt::ClassCustomization

#pragma once
// Whether the signed-in user may use an operator: free ones always; priced
// ones once bought (purchase type PlayerSkin, ID = the operator's position).
// Without an account object nothing is locked.

#include "progression/qn_PlayerSelectorData.h"

namespace Kelt::PlayerSelector {

bool IsOperatorLocked(const qn_PlayerSelectorInfo& info);

}  // namespace Kelt::PlayerSelector

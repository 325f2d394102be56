#pragma once
// Keeps a mode-specific scene object active only in rooms of its mode.

#include "core/enums.h"
#include "core/network_helper.h"

namespace Kelt {

class qn_GameModeObject : public qn_NetworkHelper {
 public:
  GameMode m_GameMode = GameMode::FFA;
  KELT_FIELDS(qn_GameModeObject, m_GameMode)

  void Awake() override;
};

}  // namespace Kelt

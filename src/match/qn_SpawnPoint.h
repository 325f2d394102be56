#pragma once
// Marks a spawn position in the map; adds itself to the match manager's
// list for its team while enabled.

#include "core/enums.h"
#include "core/network_helper.h"

namespace Kelt {

class qn_GameManager;

class qn_SpawnPoint : public qn_NetworkHelper {
 public:
  Team m_Team = Team::All;
  float SpawnSpace = 3.f;  // metres, radius of the horizontal scatter around the point
  KELT_FIELDS(qn_SpawnPoint, m_Team, SpawnSpace)

  void OnEnable() override;
  void OnDisable() override;
  void Start() override;

 private:
  Ref<qn_GameManager> registeredWith_;  // no scene look-up while a scene unloads
};

}  // namespace Kelt

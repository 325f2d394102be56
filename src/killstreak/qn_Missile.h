#pragma once
// One missile of a missile gust. Its fall comes from its template (a rigid
// body); at its first collision it explodes. Only the owner's missiles
// deal damage: the other members' copies only show.

#include "platform/engine/component.h"
#include "platform/engine/math.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_Missile : public Component {
 public:
  std::string explosionPrefab = "MissileExplosion";  // template carrying the explosion damage
  KELT_FIELDS(qn_Missile, explosionPrefab)

  bool IsNetwork = false;  // another member's missile

  static constexpr std::string_view kWeaponName = "Missile Gust";

  void SetInfo(bool isNetwork) { IsNetwork = isNetwork; }
  void Explote(const Vector3& position);

  void OnCollisionEnter(const Collision& collision) override;

 private:
  bool exploded_ = false;
};

}  // namespace Kelt

#pragma once
// An ammunition kit: the local character gets its rounds once per
// activation by walking into it.

#include "platform/engine/component.h"
#include "platform/engine/object.h"

#include <string>

namespace Kelt {

class qn_ItemManager;

class qn_AmmoKit : public Component {
 public:
  int Bullets = 30;
  int Clips = 3;
  int Projectiles = 2;
  std::string PickSound;
  KELT_FIELDS(qn_AmmoKit, Bullets, Clips, Projectiles, PickSound)

  int m_id = -1;       // set by the item manager (map kits)
  bool Ready = false;  // given in this activation
  int typekit = 1;     // 1 placed in the map, 2 thrown in
  Ref<qn_ItemManager> m_manager;

  void Awake() override;
  void OnEnable() override { Ready = false; }
  void OnTriggerEnter(Collider& other) override;
};

}  // namespace Kelt

#pragma once
// A medical kit: the local character, hurt, heals m_amount once per
// activation by walking into it.

#include "platform/engine/component.h"
#include "platform/engine/object.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_ItemManager;

class qn_MedicalKit : public Component {
 public:
  int m_amount = 25;  // health points
  KELT_FIELDS(qn_MedicalKit, m_amount)

  int m_id = -1;        // set by the item manager (map kits)
  bool Alredy = false;  // given in this activation
  int typekit = 1;      // 1 placed in the map, 2 thrown in
  Ref<qn_ItemManager> m_manager;

  static constexpr std::string_view kNoHealth = "can't get damage";

  void Awake() override;
  void OnEnable() override { Alredy = false; }
  void OnTriggerEnter(Collider& other) override;
};

// Finds the scene's item manager for a kit that is not under one; without
// one the kit logs and destroys itself. True when the kit has a manager.
bool AttachKitToItemManager(Component& kit, int& typekit, Ref<qn_ItemManager>& manager);

}  // namespace Kelt

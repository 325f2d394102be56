#pragma once
// A trigger volume that hurts whoever stands in it: once on entry, or
// repeatedly while inside (fire, sparks, a molotov's flames). Each member's
// area hurts that member's own character; a thrown area credits its thrower.

#include "core/damage_data.h"
#include "core/updatable_behaviour.h"

#include <optional>
#include <string>
#include <vector>

namespace Kelt {

class qn_PlayerHealthManager;

class qn_DamageArea : public qn_NetworkHelper {
 public:
  AreaType m_Type = AreaType::OneTime;
  int Damage = 5;
  float Interval = 1.f;  // seconds between repeated hits [> 0]
  float LifeTime = 0.f;  // seconds before the area goes; 0 keeps it
  KELT_FIELDS(qn_DamageArea, m_Type, Damage, Interval, LifeTime)

  bool isPlayerCaused = false;
  std::optional<DamageData> cacheInformation;
  std::vector<Ref<qn_PlayerHealthManager>> AllHitted;
  std::vector<Ref<Component>> AIHitted;  // bots' health components
  bool isNetwork = false;

  // Called by whoever spawns the area (a molotov) before it is active: the
  // thrower's name and record, so burns are the thrower's, not suicides.
  void SetInfo(const std::string& from, bool isNetwork);
  void SetInfo(const std::string& from, bool isNetwork, const std::optional<KeltPlayer>& thrower, int gunID);

  void Start() override;
  void OnDisable() override;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;

 private:
  DamageData Prepared();
  int throwerGunID_ = -1;
};

}  // namespace Kelt

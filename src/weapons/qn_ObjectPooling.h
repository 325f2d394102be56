#pragma once
// Named fixed rings of pooled objects (bullets, blood, decals, icons). A
// request takes the oldest object of its ring, even one still in use, so
// taking allocates nothing once the ring exists.

#include "platform/engine/component.h"
#include "platform/engine/scene.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

struct PoolRegistration {
  std::string Name;    // pool name ("bullet", "blood", "decal", ...); empty ends the list
  std::string Prefab;  // template name
  int Lenght = 10;     // copies [>= 1]
  KELT_RECORD(PoolRegistration, Name, Prefab, Lenght)
};

struct PoolObject {
  std::string Name;
  std::string Prefab;
  std::vector<Ref<GameObject>> PoolList;
  int CurrentPool = 0;
};

class qn_ObjectPooling : public Component {
 public:
  std::vector<PoolRegistration> RegistreOnStart;
  KELT_FIELDS(qn_ObjectPooling, RegistreOnStart)

  std::vector<PoolObject> PoolObjectList;

  // The scene's pool (per device), found on first use.
  static qn_ObjectPooling* Instance();

  // Makes `count` inactive copies of the template under the pool. False
  // (logged) for a missing template or a count below 1.
  bool RegisterObject(const std::string& name, const std::string& prefab, int count);
  // The next object of the named ring, placed and active; null (logged) for
  // an unknown name.
  GameObject* Instantiate(std::string_view name, const Vector3& position, const Quaternion& rotation);
  const PoolObject* FindPool(std::string_view name) const;

  void Awake() override;
};

}  // namespace Kelt

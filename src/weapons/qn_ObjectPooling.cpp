/*
 * Builds rings of ready-made objects and hands them out in turn. Awake registers the configured
 * rings through RegisterObject, and Instantiate then looks one up with FindPool, places its next
 * object, switches it on and advances CurrentPool. Nothing is handed back by the user: an object
 * is simply reused when its turn comes round.
 */
#include "weapons/qn_ObjectPooling.h"

#include "core/text_format.h"
#include "platform/engine/log.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ObjectPooling);

qn_ObjectPooling* qn_ObjectPooling::Instance() { return FindInstance<qn_ObjectPooling>(); }

void qn_ObjectPooling::Awake() {
  // Registered when the scene is built, so the first shot finds its ring.
  for (size_t i = 0; i < RegistreOnStart.size(); ++i) {
    const PoolRegistration& r = RegistreOnStart[i];
    if (r.Name.empty()) break;
    RegisterObject(r.Name, r.Prefab, r.Lenght);
  }
}

bool qn_ObjectPooling::RegisterObject(const std::string& name, const std::string& prefab, int count) {
  if (prefab.empty() || !FindTemplate(prefab)) {
    Debug::LogWarning("Can't pooled the prefab for: " + name + " because the prefab has not been assigned.");
    return false;
  }
  if (count < 1) {
    Debug::LogError("Pool '" + name + "' of " + gameObject().name() + ": its size must be at least 1, not " +
                    std::to_string(count));
    return false;
  }
  PoolObject pool;
  pool.Name = name;
  pool.Prefab = prefab;
  pool.PoolList.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    GameObject* go = Kelt::Instantiate(prefab, transform().position(), Quat::identity, &transform());
    // A copy that fails ends the filling, but those already made still form a shorter ring.
    if (!go) break;
    go->SetActive(false);
    pool.PoolList.emplace_back(go);
  }
  // An empty ring is not stored, which keeps the modulo in Instantiate from dividing by zero.
  if (pool.PoolList.empty()) return false;
  PoolObjectList.push_back(std::move(pool));
  return true;
}

// The first ring of that name wins. The pointer holds only until the next RegisterObject, which
// may move the list's storage.
const PoolObject* qn_ObjectPooling::FindPool(std::string_view name) const {
  for (const PoolObject& p : PoolObjectList)
    if (p.Name == name) return &p;
  return nullptr;
}

GameObject* qn_ObjectPooling::Instantiate(std::string_view name, const Vector3& position, const Quaternion& rotation) {
  PoolObject* pool = const_cast<PoolObject*>(FindPool(name));
  if (!pool || pool->PoolList.empty()) {
    Debug::LogWarning(Text::Format("Object {0} has not been register for pooling.", name));
    return nullptr;
  }
  const size_t slot = static_cast<size_t>(pool->CurrentPool);
  GameObject* go = pool->PoolList[slot].get();
  if (!go) {
    // Destroyed with something it was parented to (a decal on a body).
    go = Kelt::Instantiate(pool->Prefab, position, rotation, &transform());
    if (!go) return nullptr;
    pool->PoolList[slot] = go;
  }
  go->transform().SetPositionAndRotation(position, rotation);
  go->SetActive(true);
  // A ring of 3 gives slots 0, 1, 2 and then 0 again. When a replacement copy fails, this line is
  // not reached and the same slot is tried next time.
  pool->CurrentPool = (pool->CurrentPool + 1) % static_cast<int>(pool->PoolList.size());
  return go;
}

}  // namespace Kelt

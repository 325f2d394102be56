/*
 * Places the map's kits, numbers them, and hides or removes kits once they are taken. Awake builds
 * the kits before it numbers them, since a kit can be taken only by an id that CollectKits gave
 * out. A taken map kit travels by id: DisableNew sends it, DisableGO hides the kit, and OnUpdate
 * counts down its wait and shows it again. A thrown kit travels by name: Adopt names it, DestroyGO
 * sends that name, and DestroyGOSync destroys the match.
 */
#include "weapons/qn_ItemManager.h"

#include "core/net_call.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"
#include "platform/physics/map.h"
#include "weapons/qn_AmmoKit.h"
#include "weapons/qn_MedicalKit.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ItemManager);

namespace {
DeviceStatic<int> gThrownKitCount{0};
}

qn_ItemManager* qn_ItemManager::Instance() { return FindInstance<qn_ItemManager>(); }
int& qn_ItemManager::CurrentCount() { return *gThrownKitCount; }

void qn_ItemManager::Awake() {
  qn_UpdatableBehaviour::Awake();
  // AttachKitToItemManager finds the manager by this tag, so a loose kit that wakes before this
  // point finds no manager.
  gameObject().SetTag(std::string(kTag));
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcDisableGO), [this](NetArgs a, const NetMessageInfo& i) { RpcDisableGO(a, i); });
    v->AddRpc(std::string(kRpcDestroyGOSync), [this](NetArgs a, const NetMessageInfo& i) { RpcDestroyGOSync(a, i); });
  } else {
    Debug::LogError("qn_ItemManager needs a NetworkView on its object");
  }
  // Keep this order: a kit placed after CollectKits would keep m_id -1, which RpcDisableGO's range
  // of ids leaves out.
  PlaceMapKits();
  CollectKits();
}

// The map file is the same on every member, so its kits get the same ids everywhere.
void qn_ItemManager::PlaceMapKits() {
  const MapData* map = Map::Current();
  if (!map) return;
  for (const MapPlace& place : map->places) {
    if (place.kind != "kit") continue;
    const std::string kind = place.Text("kit");
    // The inner choice yields a temporary, so the whole expression is a copy; the const reference
    // keeps it alive for this pass of the loop.
    const std::string& prefab = kind == "medical" ? MedicalKitPrefab : kind == "ammo" ? AmmoKitPrefab : std::string();
    if (prefab.empty()) {
      Debug::LogWarning("Kit place '" + place.name + "': unknown kit '" + kind + "'");
      continue;
    }
    GameObject* kit = Instantiate(prefab, place.position, place.rotation, &transform());
    if (!kit) continue;
    kit->SetName(place.name.empty() ? prefab : place.name);
    // Only places with a valid time of their own are recorded; RespawnTimeOf gives the other kits
    // TimeToRespawn at the moment they are taken.
    if (const std::optional<float> seconds = PlaceRespawn(place)) placedRespawn_.push_back({Ref<GameObject>(kit), *seconds});
  }
}

std::optional<float> qn_ItemManager::PlaceRespawn(const MapPlace& place) {
  if (!place.data.contains("respawn")) return std::nullopt;
  const float seconds = place.Number("respawn", -1.f);
  // Both ends pass, so 0 brings the kit back on the next update and 3600 is the longest wait. The
  // fallback of -1 is refused, and so is NaN, which fails both comparisons.
  if (seconds >= 0.f && seconds <= kMaxRespawn) return seconds;
  Debug::LogWarning("Kit place '" + place.name + "': respawn must be 0 to 3600 seconds; TimeToRespawn is used");
  return std::nullopt;
}

float qn_ItemManager::RespawnTimeOf(const GameObject& kit) const {
  for (const PlacedRespawn& p : placedRespawn_)
    if (p.kit.get() == &kit) return p.seconds;
  return TimeToRespawn;
}

// Ids run on from one list to the next: two medical and three ammunition kits get 0 to 1 and 2 to
// 4, leaving each_id at 5. Inactive kits are counted too, so a hidden one does not shift the
// numbers.
void qn_ItemManager::CollectKits() {
  m_allmedkit.clear();
  m_allammo.clear();
  each_id = 0;
  for (qn_MedicalKit* k : GetComponentsInChildren<qn_MedicalKit>(true)) {
    k->m_id = each_id++;
    k->typekit = 1;
    k->m_manager = this;
    m_allmedkit.emplace_back(k);
  }
  for (qn_AmmoKit* k : GetComponentsInChildren<qn_AmmoKit>(true)) {
    k->m_id = each_id++;
    k->typekit = 1;
    k->m_manager = this;
    m_allammo.emplace_back(k);
  }
}

void qn_ItemManager::Adopt(GameObject& kit) {
  kit.transform().SetParent(&transform(), true);
  kit.SetName("Kit" + std::to_string(CurrentCount()++));
}

void qn_ItemManager::DisableNew(int id) {
  if (NetworkView* v = networkView()) v->RPC(kRpcDisableGO, RpcTarget::AllBuffered, {int32_t{id}});
}

void qn_ItemManager::DestroyGO(const std::string& name) {
  if (NetworkView* v = networkView()) v->RPC(kRpcDestroyGOSync, RpcTarget::All, {name});
}

void qn_ItemManager::RpcDisableGO(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcDisableGO, args, info);
  if (!call.FromMember()) return;
  // With each_id at 5 the accepted ids are 0 to 4. With no kits the range shrinks to 0 alone, and
  // DisableGO then finds nothing to hide.
  const int32_t id = call.Int("id", 0, each_id > 0 ? each_id - 1 : 0);
  if (!call.Decoded()) return;
  DisableGO(id);
}

// The two kinds share one run of ids, so the ammunition list is searched only when no medical kit
// matches. An id whose kit is gone changes nothing.
void qn_ItemManager::DisableGO(int id) {
  GameObject* kit = nullptr;
  for (auto& r : m_allmedkit)
    if (qn_MedicalKit* k = r.get(); k && k->m_id == id) kit = &k->gameObject();
  if (!kit)
    for (auto& r : m_allammo)
      if (qn_AmmoKit* k = r.get(); k && k->m_id == id) kit = &k->gameObject();
  if (!kit) return;
  if (!PickSound.empty()) AudioSource::On(*kit).PlayOneShot(PickSound, 1.f);
  kit->SetActive(false);
  // Both lists grow together, because OnUpdate pairs a kit with its time by index alone.
  m_Objects.emplace_back(kit);
  m_info.push_back(RespawnTimeOf(*kit));
}

void qn_ItemManager::OnUpdate() {
  const float dt = Time::deltaTime();
  // The index moves on only past a kit that still waits. After an erase the next entry has slid
  // into slot i, and stepping on would skip it for this update.
  for (size_t i = 0; i < m_info.size();) {
    m_info[i] -= dt;
    if (m_info[i] > 0.f) {
      ++i;
      continue;
    }
    if (GameObject* go = m_Objects[i].get()) go->SetActive(true);
    m_Objects.erase(m_Objects.begin() + static_cast<std::ptrdiff_t>(i));
    m_info.erase(m_info.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void qn_ItemManager::RpcDestroyGOSync(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcDestroyGOSync, args, info);
  if (!call.FromMember()) return;
  const std::string name = call.Text("name", kMaxNameBytes);
  if (!call.Decoded()) return;
  DestroyGOSync(name);
}

// Only a kit under this manager can be named: a peer removes nothing else.
void qn_ItemManager::DestroyGOSync(const std::string& name) {
  for (Transform* child : transform().children()) {
    GameObject& go = child->gameObject();
    // An object already destroyed may still be listed as a child, so it is passed over and the
    // search goes on to a living one of that name.
    if (go.name() != name || !go.IsAlive()) continue;
    if (!go.GetComponent<qn_MedicalKit>() && !go.GetComponent<qn_AmmoKit>()) continue;
    Destroy(&go);
    return;
  }
}

}  // namespace Kelt

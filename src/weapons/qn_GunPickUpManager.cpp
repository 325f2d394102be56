/*
 * Creates and removes the dropped weapons shared by the members of a match, using two remote
 * calls. TrownGun sends a drop to all, and RpcTrowGun builds the pick-up under this manager on
 * each machine. SendPickUp sends the request to take one, and RpcPickUp destroys it on each
 * machine and raises the pick-up event on the taker's. The object's name is the key that links the
 * two calls, so it must come out the same everywhere. Awake has to register both handlers before
 * either call can be handled.
 */
#include "weapons/qn_GunPickUpManager.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "core/net_call.h"
#include "core/text_format.h"
#include "match/qn_GameManager.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/engine/scene.h"
#include "platform/physics/physics.h"
#include "weapons/qn_GunPickUp.h"

#include <climits>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_GunPickUpManager);

namespace {
constexpr float kMaxThrowPoint = 100000.f;  // metres from the origin

// Repeats until no marker is left, so RpcTrowGun can turn "Rifle(Clone)" and the prefix "Red42"
// into "RifleRed42".
std::string WithoutClone(std::string name) {
  constexpr std::string_view kClone = "(Clone)";
  for (size_t at = name.find(kClone); at != std::string::npos; at = name.find(kClone)) name.erase(at, kClone.size());
  return name;
}
}  // namespace

qn_GunPickUpManager* qn_GunPickUpManager::Instance() { return FindInstance<qn_GunPickUpManager>(); }

void qn_GunPickUpManager::Awake() {
  NetworkView* v = networkView();
  if (!v) {
    Debug::LogError("qn_GunPickUpManager needs a NetworkView on its object");
    return;
  }
  v->AddRpc(std::string(kRpcTrowGun), [this](NetArgs a, const NetMessageInfo& i) { RpcTrowGun(a, i); });
  v->AddRpc(std::string(kRpcPickUp), [this](NetArgs a, const NetMessageInfo& i) { RpcPickUp(a, i); });
}

void qn_GunPickUpManager::TrownGun(int id, const Vector3& point, const std::array<int, 2>& info, bool AutoDestroy) {
  NetworkView* v = networkView();
  if (!v) return;
  const std::vector<int32_t> data = {info[0], info[1], qn_GameManager::LocalPlayerViewID()};
  // The random number is drawn once by the thrower and sent along; if each machine drew its own,
  // the names would differ and FindPickUp would not find the object.
  const std::string prefix = LocalName() + std::to_string(Random::Range(0, 9999));
  v->RPC(kRpcTrowGun, RpcTarget::All, {int32_t{id}, point, prefix, data, AutoDestroy});
}

// Every member. The thrower's character is optional: a pick-up whose
// thrower is gone (or is not the sender's) lands without the push.
void qn_GunPickUpManager::RpcTrowGun(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcTrowGun, args, info);
  if (!call.FromMember()) return;
  const qn_GameData& gd = qn_GameData::Instance();
  const int weapons = static_cast<int>(gd.AllWeapons.size());
  const int32_t id = call.Int("id", 0, weapons - 1);
  const Vector3 point = call.Vec3("point", kMaxThrowPoint);
  const std::string prefix = call.Text("prefix", kMaxNameBytes);
  // The three values are clips, bullets and the thrower's view ID. They share one wide range
  // because the view ID is not an ammunition count; the two counts are checked more tightly below.
  const std::vector<int32_t> data = call.Ints("info", 3, -1, INT_MAX);
  const bool autoDestroy = call.Bool("AutoDestroy");
  if (!call.Decoded()) return;
  if (data[0] < 0 || data[0] > kMaxAmmo || data[1] < 0 || data[1] > kMaxAmmo) {
    Debug::LogWarning("TrowGunRPC: ammunition out of range; ignored");
    return;
  }
  const qn_GunInfo* gun = gd.GetWeapon(id);
  if (!gun) return;
  if (gun->PickUpPrefab.empty()) {
    Debug::Log(Text::Format("The weapon: '{0}' not have a pick up prefab in Gun info", gun->Name));
    return;
  }
  NetworkView* throwerView = data[2] > 0 ? FindPlayerView(data[2]) : nullptr;
  if (throwerView && throwerView->ownerActorNr() != info.senderActor) throwerView = nullptr;
  GameObject* thrower = throwerView ? &throwerView->gameObject() : nullptr;

  qn_GunPickUp* made = nullptr;
  // The callback fills in the ammunition and AutoDestroy as part of creation, since
  // qn_GunPickUp::Start reads AutoDestroy to schedule the object's end. Parenting to this
  // transform is what lets FindPickUp reach it.
  GameObject* go = Instantiate(gun->PickUpPrefab, point, Quat::identity, &transform(), [&](GameObject& o) {
    if (auto* p = o.GetComponent<qn_GunPickUp>()) {
      p->Info.Clips = data[0];
      p->Info.Bullets = data[1];
      p->AutoDestroy = autoDestroy;
    }
  });
  if (!go) return;
  made = go->GetComponent<qn_GunPickUp>();
  go->SetName(WithoutClone(go->name()) + prefix);
  if (!made) Debug::LogWarning("The pick up prefab of '" + gun->Name + "' has no qn_GunPickUp");

  Collider* body = nullptr;
  // Trigger colliders are skipped: the solid one must not bump into the thrower, but the trigger
  // still has to notice a character coming to take the weapon.
  for (Collider* c : go->GetComponents<Collider>())
    if (!c->isTrigger) body = c;
  if (thrower) {
    if (body)
      for (Collider* c : thrower->GetComponentsInChildren<Collider>(true)) Physics::IgnoreCollision(*c, *body);
    if (Rigidbody* rb = go->GetComponent<Rigidbody>()) rb->AddForce(thrower->transform().forward() * ForceImpulse);
  }
}

void qn_GunPickUpManager::SendPickUp(const std::string& n, int id, const m_Info& gp) {
  NetworkView* v = networkView();
  if (!v) return;
  // Through the service for everyone, the taker too: every machine sees the
  // requests in one order, so of two players taking the same weapon only
  // the first gets it.
  const std::vector<int32_t> info = {gp.Clips, gp.Bullets};
  v->RPC(kRpcPickUp, RpcTarget::AllViaServer, {n, int32_t{id}, info});
}

qn_GunPickUp* qn_GunPickUpManager::FindPickUp(std::string_view name) const {
  // A child that is listed but no longer alive is passed over, so a second request for it finds
  // nothing.
  for (Transform* child : transform().children())
    if (child && child->gameObject().name() == name && child->gameObject().IsAlive())
      if (auto* p = child->gameObject().GetComponent<qn_GunPickUp>()) return p;
  return nullptr;
}

// Every member. Only pick-ups under this manager can be named: a peer
// cannot remove any other scene object.
void qn_GunPickUpManager::RpcPickUp(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcPickUp, args, info);
  if (!call.FromMember()) return;
  const std::string name = call.Text("mName", kMaxNameBytes);
  const int32_t id = call.Int("id", 0, static_cast<int32_t>(qn_GameData::Instance().AllWeapons.size()) - 1);
  const std::vector<int32_t> ammo = call.Ints("info", 2, 0, kMaxAmmo);
  if (!call.Decoded()) return;
  qn_GunPickUp* pickup = FindPickUp(name);
  // This is the normal outcome for the slower of two players, as the first request has already
  // removed the object.
  if (!pickup) {
    Debug::Log("This Gun does not exist in this scene");
    return;
  }
  NetworkClient* client = Client();
  // The event goes out only on the sender's machine, and before Destroy, while ItemObject still
  // points to a live pick-up.
  if (client && info.senderActor == client->localActorNumber()) {
    GunPickUpData e;
    e.ID = id;
    e.ItemObject = &pickup->gameObject();
    e.Clips = ammo[0];
    e.Bullets = ammo[1];
    qn_EventHandler::PickUpGunEvent(e);
  }
  Destroy(&pickup->gameObject());
}

}  // namespace Kelt

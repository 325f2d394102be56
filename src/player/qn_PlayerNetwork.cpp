/*
 * Carries one character's state between its owner and the other members. The owner writes pose,
 * movement, weapon id and firing state into the stream and sends shots and weapon blocking as
 * remote calls to the others. A remote copy stores what it reads, and its per-frame update eases
 * the transform, feeds the animations, shows the matching gun and sets the team-mate or enemy
 * presentation. Remote calls act on the gun chosen by that update, so shots that arrive before a
 * gun is known are not played. Awake must have found a room before Start or the frame update does
 * anything.
 */
#include "player/qn_PlayerNetwork.h"

#include "core/game_data.h"
#include "core/network_callbacks.h"
#include "hud/qn_MiniMapItem.h"
#include "hud/qn_NamePlate.h"
#include "killstreak/qn_KillStreakHandler.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_RoomMenu.h"
#include "platform/engine/log.h"
#include "platform/engine/time.h"
#include "platform/physics/character_controller.h"
#include "player/qn_BodyPartManager.h"
#include "player/qn_FirstPersonController.h"
#include "player/qn_NetworkGun.h"
#include "player/qn_PlayerAnimations.h"
#include "player/qn_PlayerHealthManager.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_GunManager.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PlayerNetwork);

namespace {
bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// Besides being finite, a rotation needs a length above zero, because the callers normalise it and
// that divides by the length.
bool Finite(const Quaternion& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) &&
         glm::dot(q, q) > 1e-6f;
}
}  // namespace

qn_PlayerNetwork::MiniMapRules& qn_PlayerNetwork::MiniMap() {
  static DeviceStatic<MiniMapRules> rules;
  return rules.get();
}

// --- wake and lifetime ------------------------------------------------------

void qn_PlayerNetwork::Awake() {
  qn_UpdatableBehaviour::Awake();
  NetworkClient& c = MatchNet::Client();
  if (!c.isConnected()) {
    Destroy(this);
    return;
  }
  // Outside a room inRoom_ stays false and view_ stays empty, so Start, OnUpdate and Send all
  // return early.
  if (!c.inRoom()) return;
  inRoom_ = true;
  NetworkView* v = GetComponent<NetworkView>();
  view_ = v;
  const bool mine = v && v->isMine();
  if (!mine)
    if (Transform* head = HeadTarget.get(); head && !head->gameObject().activeSelf()) head->gameObject().SetActive(true);
  positionControl_ = NetPositionControl(positionModel);
  rotationControl_ = NetRotationControl(rotationModel);
  motion_ = GetComponent<qn_FirstPersonController>();
  health_ = GetComponent<qn_PlayerHealthManager>();
  capsule_ = GetComponent<CharacterController>();
  // A room without this property keeps the current FrienlyFire value, and so does one where it has
  // the wrong type, which is logged. TeamMatePresentation later copies the value into the damage
  // gate.
  if (const NetValue* ff = c.room() ? c.room()->properties.Find("rFf") : nullptr) {
    if (const bool* b = ff->TryGet<bool>()) FrienlyFire = *b;
    else Debug::LogError("The room property rFf is not a bool: " + ff->ToText());
  }
  if (mine)
    if (qn_MiniMapItem* item = miniMapItem.get()) item->HideItem();
  if (v) {
    // The view calls OnNetworkSerialize through this registration; OnDestroy takes it back.
    v->AddObserved(*this, *this);
    v->AddRpc(std::string(kRpcFireSync), [this](NetArgs a, const NetMessageInfo& i) { RpcFireSync(a, i); });
    v->AddRpc(std::string(kRpcFireGrenade), [this](NetArgs a, const NetMessageInfo& i) { RpcFireGrenade(a, i); });
    v->AddRpc(std::string(kRpcFireCustom), [this](NetArgs a, const NetMessageInfo& i) { RpcFireCustom(a, i); });
    v->AddRpc(std::string(kRpcOffAmmoGrenade), [this](NetArgs a, const NetMessageInfo& i) { RpcOffAmmoGrenade(a, i); });
    v->AddRpc(std::string(kRpcSetWBlocked), [this](NetArgs a, const NetMessageInfo& i) { RpcSetWBlocked(a, i); });
  }
}

void qn_PlayerNetwork::Start() {
  if (!inRoom_) return;
  InvokeRepeating("SlowLoop", 0.f, 1.f, [this] { SlowLoop(); });
  // The direct call fills in name, team and isFriend at once, without depending on when the timer
  // first fires.
  SlowLoop();
}

void qn_PlayerNetwork::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // The flag keeps subscribing and unsubscribing paired, so repeated enabling cannot add the
  // handler twice.
  if (listening_) return;
  qn_NetworkCallbacks::PlayerEnteredRoom().Add<&qn_PlayerNetwork::OnPlayerEntered>(this);
  listening_ = true;
}

void qn_PlayerNetwork::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  // The guns share one parent, found through the first entry, so switching it off hides the whole
  // set on the body when guns are dropped at death.
  if (qn_GameData::Instance().DropGunOnDeath && !NetworkGuns.empty())
    if (qn_NetworkGun* first = NetworkGuns.front().get())
      if (Transform* root = first->transform().parent()) root->gameObject().SetActive(false);
  if (!listening_) return;
  qn_NetworkCallbacks::PlayerEnteredRoom().Remove<&qn_PlayerNetwork::OnPlayerEntered>(this);
  listening_ = false;
}

void qn_PlayerNetwork::OnDestroy() {
  if (NetworkView* v = view_.get()) v->RemoveObserved(*this);
  qn_UpdatableBehaviour::OnDestroy();
}

void qn_PlayerNetwork::OnPlayerEntered(const NetPlayer&) {
  // The blocked state is not buffered: every newcomer hears it from the owner.
  NetworkView* v = view_.get();
  // Send reaches all other members, not just the newcomer, so those already here get the same
  // state again and refresh their shown weapon.
  if (v && v->isMine()) Send(kRpcSetWBlocked, {NetValue(isWeaponBlocked)});
}

// Name and team are polled once a second, so a change of team can take about a second to reach
// isFriend and with it the damage gate and name plate. Without an owner the last values stay.
void qn_PlayerNetwork::SlowLoop() {
  NetworkView* v = view_.get();
  const NetPlayer* owner = v ? v->owner() : nullptr;
  if (!owner) return;
  if (RemotePlayerName != owner->nickName) {
    RemotePlayerName = owner->nickName;
    gameObject().SetName(RemotePlayerName);
  }
  RemoteTeam = MatchNet::PlayerTeam(*owner);
  if (qn_NamePlate* plate = namePlate.get()) plate->SetName(RemotePlayerName);
  isFriend = RemoteTeam == MatchNet::LocalTeam();
}

// --- owner's calls ------------------------------------------------------------

void qn_PlayerNetwork::Send(std::string_view method, std::initializer_list<NetValue> args) {
  NetworkView* v = view_.get();
  // Calls made on a copy that is not the owner's are dropped here without a message; receivers
  // would refuse them in FromOwner anyway. The target is Others, so the owner must apply any
  // effect on its own copy itself, as SetWeaponBlocked does.
  if (!v || !isRoomReady() || !v->isMine()) return;
  v->RPC(method, RpcTarget::Others, args);
}

void qn_PlayerNetwork::IsFire(GunType type, const Vector3& hitPoint) {
  // The order and types of the arguments must match what RpcFireSync decodes: the weapon type as
  // an integer, then the hit point.
  Send(kRpcFireSync, {NetValue(ToInt(type)), NetValue(hitPoint)});
}

void qn_PlayerNetwork::IsFireGrenade(float spread, const Vector3& position, const Quaternion& rotation,
                                     const Vector3& angular) {
  Send(kRpcFireGrenade, {NetValue(spread), NetValue(position), NetValue(rotation), NetValue(angular)});
}

void qn_PlayerNetwork::SyncCustomProjectile(const NetTable& data) { Send(kRpcFireCustom, {NetValue(data)}); }

void qn_PlayerNetwork::SetActiveGrenade(bool active) { Send(kRpcOffAmmoGrenade, {NetValue(active)}); }

void qn_PlayerNetwork::SetWeaponBlocked(bool blocked) {
  isWeaponBlocked = blocked;
  Send(kRpcSetWBlocked, {NetValue(blocked)});
}

Transform* qn_PlayerNetwork::NetGunsRoot() {
  // When guns are not dropped, the model matching the weapon in the owner's hand is selected
  // before the root is handed out. The result is null when there are no guns or the first entry is
  // gone.
  if (!qn_GameData::Instance().DropGunOnDeath) CurrentTPVGun(true);
  qn_NetworkGun* first = NetworkGuns.empty() ? nullptr : NetworkGuns.front().get();
  return first ? first->transform().parent() : nullptr;
}

// Shows the one body gun that matches the wanted weapon and hides the others. The local form asks
// the gun manager; the remote form uses the streamed id and also records CurrenGun, which the fire
// calls need. With currentGunID 2 and networkGunID 5, gun 5 is switched on and the rest off;
// RemoteFrame then stores 5, and the next frame returns at the first check.
void qn_PlayerNetwork::CurrentTPVGun(bool local) {
  qn_GunManager* guns = gunManager.get();
  if (!guns || networkGunID == currentGunID) return;
  int wanted = networkGunID;
  if (local) {
    qn_Gun* inHand = guns->GetCurrentWeapon();
    wanted = inHand ? inHand->GunID : -1;
  } else {
    CurrenGun.reset();  // none in hand until an entry matches (weapon id -1 shows none)
  }
  // The loop runs to the end after a match, since the remaining entries still have to be switched
  // off.
  for (auto& ref : NetworkGuns) {
    qn_NetworkGun* g = ref.get();
    if (!g) continue;
    if (g->GetWeaponID() == wanted) {
      g->gameObject().SetActive(true);
      if (!local) {
        CurrenGun = g;
        g->SetUpType();
      }
    } else {
      g->gameObject().SetActive(false);
    }
  }
}

// --- stream -------------------------------------------------------------------

void qn_PlayerNetwork::OnNetworkSerialize(NetStream& stream, const NetMessageInfo& info) {
  if (stream.isWriting()) Write(stream, info);
  else Read(stream, info);
}

// The sequence of values is the stream's format: Read takes them in the same order and with the
// same types, so a change here needs the same change there. Missing components send a substitute,
// such as -1 for the weapon or the body's own position for the head, which keeps the number of
// values constant.
void qn_PlayerNetwork::Write(NetStream& s, const NetMessageInfo& info) {
  positionControl_.Write(s, transform().localPosition(), info.sentServerTime);
  rotationControl_.Write(s, transform().localRotation());
  Transform* head = HeadTarget.get();
  s.SendNext(head ? head->position() : transform().position());
  s.SendNext(head ? head->rotation() : transform().rotation());
  qn_FirstPersonController* m = motion_.get();
  s.SendNext(ToInt(m ? m->State() : PlayerState::Idle));
  s.SendNext(m ? m->isGrounded() : true);
  qn_GunManager* guns = gunManager.get();
  s.SendNext(guns ? guns->GetCurrentGunID() : -1);
  s.SendNext(ToInt(FPState));
  s.SendNext(m ? m->Velocity : Vec3::zero);
}

// Values are stored as they are decoded, so when a read ends early the ones before the break have
// already taken effect and the later ones keep their old content.
void qn_PlayerNetwork::Read(NetStream& s, const NetMessageInfo& info) {
  // Each value is checked where it is decoded; a wrong type ends the read,
  // a value out of range or not finite is refused and the last one kept.
  if (!positionControl_.Read(s, info.sentServerTime)) return;
  if (!rotationControl_.Read(s)) return;
  Vector3 headPos;
  if (!s.Receive(headPos)) return;
  if (Finite(headPos)) HeadPos = headPos;
  Quaternion headRot;
  if (!s.Receive(headRot)) return;
  if (Finite(headRot)) HeadRot = glm::normalize(headRot);
  int32_t body = 0;
  if (!s.Receive(body)) return;
  if (auto b = EnumFromInt<PlayerState>(body)) bodyState = *b;
  bool onGround = false;
  if (!s.Receive(onGround)) return;
  grounded = onGround;
  int32_t gunID = 0;
  if (!s.Receive(gunID)) return;
  const int weapons = static_cast<int>(qn_GameData::Instance().AllWeapons.size());
  // Valid ids are -1 for no weapon and the indices of AllWeapons: with 10 weapons, 9 is accepted
  // and 10 is refused.
  if (gunID >= -1 && gunID < weapons) networkGunID = gunID;
  int32_t fp = 0;
  if (!s.Receive(fp)) return;
  if (auto f = EnumFromInt<PlayerFPState>(fp)) FPState = *f;
  Vector3 vel;
  if (!s.Receive(vel)) return;
  if (Finite(vel)) velocity = vel;
  // Set only after a complete read and not cleared here, so RemoteFrame leaves the transform and
  // head target alone until a whole update has arrived.
  updateReceived_ = true;
}

// --- per frame ------------------------------------------------------------------

void qn_PlayerNetwork::OnUpdate() {
  if (!inRoom_ || !isRoomReady()) return;
  NetworkView* v = view_.get();
  qn_PlayerAnimations* anim = m_PlayerAnimation.get();
  // The owner's animations take their values straight from the movement controller, without the
  // delay of the stream. A character without a view is treated the same way.
  if (!v || v->isMine()) {
    if (!anim) return;
    if (qn_FirstPersonController* m = motion_.get()) {
      anim->BodyState = m->State();
      anim->grounded = m->isGrounded();
      anim->velocity = m->Velocity;
    }
    anim->FPState = FPState;
    return;
  }
  RemoteFrame();
}

void qn_PlayerNetwork::RemoteFrame() {
  const float dt = Time::deltaTime();
  Transform& t = transform();
  if (updateReceived_) {
    if (positionModel.SynchronizeEnabled)
      t.SetLocalPosition(positionControl_.UpdatePosition(t.localPosition(), dt, MatchNet::ServerTime()));
    if (rotationModel.SynchronizeEnabled) t.SetLocalRotation(rotationControl_.UpdateRotation(t.localRotation(), dt));
    if (Transform* head = HeadTarget.get()) {
      // The head position is eased while its rotation is taken over directly. The look and hand
      // aim of the body's IK may follow this point, so jumps in position would show there.
      head->SetPosition(Vec3::Lerp(head->position(), HeadPos, Time::smoothDeltaTime() * positionModel.LerpSpeed));
      head->SetRotation(HeadRot);
    }
  }
  if (qn_PlayerAnimations* anim = m_PlayerAnimation.get()) {
    anim->BodyState = bodyState;
    anim->grounded = grounded;
    anim->velocity = velocity;
    anim->FPState = FPState;
  }
  // In a one-team mode everyone is an opponent, so isFriend is ignored and all remote characters
  // get the enemy treatment.
  if (!isOneTeamMode() && isFriend) TeamMatePresentation();
  else EnemyPresentation();
  if (!isWeaponBlocked) {
    // The order matters: CurrentTPVGun compares the two ids and would see no change if
    // currentGunID were updated first. While blocked, neither runs, so the guns hidden by
    // RpcSetWBlocked stay hidden.
    CurrentTPVGun(false);
    currentGunID = networkGunID;
  }
}

void qn_PlayerNetwork::TeamMatePresentation() {
  // Written each frame, so a change of team as seen by SlowLoop also changes whether this copy
  // accepts damage.
  if (qn_PlayerHealthManager* h = health_.get()) h->DamageEnabled = FrienlyFire;
  if (qn_NamePlate* plate = namePlate.get()) plate->SetVisible(true);
  if (CharacterController* cc = capsule_.get(); cc && cc->enabled()) cc->SetEnabled(false);
  // Team-mates walk through each other. Once per local character: a
  // respawned local player is a new collider.
  qn_GameManager* gm = qn_GameManager::Instance();
  GameObject* local = gm ? gm->LocalPlayer.get() : nullptr;
  if (local && !ignoredMates_) {
    if (qn_PlayerHealthManager* h = health_.get())
      if (qn_BodyPartManager* body = h->BodyManager.get()) body->IgnorePlayerCollider();
    ignoredMates_ = true;
    ignoredFor_ = local;
  } else if (ignoredMates_ && ignoredFor_.get() != local) {
    ignoredMates_ = false;
  }
  if (qn_MiniMapItem* item = miniMapItem.get()) item->ShowItem();
}

void qn_PlayerNetwork::EnemyPresentation() {
  if (qn_PlayerHealthManager* h = health_.get()) h->DamageEnabled = true;
  qn_RoomMenu* menu = qn_RoomMenu::Instance();
  if (qn_NamePlate* plate = namePlate.get()) plate->SetVisible(menu && menu->SpectatorMode);
  const MiniMapRules& rules = MiniMap();
  // With the rule off or a killstreak AUV active, the map item is left exactly as it is, so that
  // this code does not hide it between shots.
  if (!rules.showEnemysWhenFire || qn_KillStreakHandler::ActiveAUVs() > 0) return;
  qn_MiniMapItem* item = miniMapItem.get();
  if (!item) return;
  if (FPState == PlayerFPState::Firing || FPState == PlayerFPState::FireAiming) item->ShowItem();
  else item->HideItem();
}

// --- remote calls ------------------------------------------------------------------

bool qn_PlayerNetwork::FromOwner(std::string_view call, const NetMessageInfo& info) const {
  NetworkView* v = view_.get();
  // Actor number 0 is refused outright, so a sender without a number cannot match a view whose
  // owner number is also 0.
  if (v && info.senderActor != 0 && info.senderActor == v->ownerActorNr()) return true;
  Debug::LogWarning(std::string(call) + " from a member who does not own this character ignored");
  return false;
}

void qn_PlayerNetwork::RpcFireSync(NetArgs args, const NetMessageInfo& info) {
  if (!FromOwner(kRpcFireSync, info)) return;
  // The count is checked before any element is touched; a null pointer then stands for both a
  // missing argument and one of the wrong type.
  const int32_t* type = args.size() >= 2 ? args[0].TryGet<int32_t>() : nullptr;
  const Vector3* hit = args.size() >= 2 ? args[1].TryGet<Vector3>() : nullptr;
  if (!type || !hit || !Finite(*hit)) {
    Debug::LogWarning("FireSync without a weapon type and a finite hit point dropped");
    return;
  }
  qn_NetworkGun* gun = CurrenGun.get();
  // Dropped without a log line: the shot can arrive before the first frame that picks a gun, or
  // while the streamed id is -1.
  if (!gun) return;
  qn_PlayerAnimations* anim = m_PlayerAnimation.get();
  const std::optional<GunType> t = EnumFromInt<GunType>(*type);
  // A number outside the enum becomes Grenade, which has no case here and ends in the default
  // warning. The cases that read *t are therefore reached only when t holds a value.
  switch (t.value_or(GunType::Grenade)) {
    case GunType::Shotgun:
    case GunType::Sniper:
    // These three types fire without PlayFireAnimation, unlike the machine gun, pistol and knife
    // below.
    case GunType::Burst: gun->Fire(*hit); break;
    case GunType::Machinegun:
    case GunType::Pistol:
      gun->Fire(*hit);
      if (anim) anim->PlayFireAnimation(*t);
      break;
    case GunType::Knife:
      gun->KnifeFire();
      if (anim) anim->PlayFireAnimation(*t);
      break;
    default: Debug::LogWarning("Not defined weapon type to sync bullets."); break;
  }
}

void qn_PlayerNetwork::RpcFireGrenade(NetArgs args, const NetMessageInfo& info) {
  if (!FromOwner(kRpcFireGrenade, info)) return;
  const float* spread = args.size() >= 4 ? args[0].TryGet<float>() : nullptr;
  const Vector3* position = args.size() >= 4 ? args[1].TryGet<Vector3>() : nullptr;
  const Quaternion* rotation = args.size() >= 4 ? args[2].TryGet<Quaternion>() : nullptr;
  const Vector3* angular = args.size() >= 4 ? args[3].TryGet<Vector3>() : nullptr;
  if (!spread || !position || !rotation || !angular || !std::isfinite(*spread) || !Finite(*position) ||
      !Finite(*rotation) || !Finite(*angular)) {
    Debug::LogWarning("FireGrenadeRpc without a finite spread, position, rotation and spin dropped");
    return;
  }
  qn_NetworkGun* gun = CurrenGun.get();
  if (!gun) {
    Debug::LogWarning("FireGrenadeRpc before the thrower's weapon is known dropped");
    return;
  }
  // Finite has already refused a rotation of near-zero length, so normalising cannot divide by
  // zero here.
  gun->GrenadeFire(*spread, *position, glm::normalize(*rotation), *angular);
}

void qn_PlayerNetwork::RpcFireCustom(NetArgs args, const NetMessageInfo& info) {
  if (!FromOwner(kRpcFireCustom, info)) return;
  const NetTable* data = args.empty() ? nullptr : args[0].TryGet<NetTable>();
  if (!data) {
    Debug::LogWarning("RPCFireCustom without a table dropped");
    return;
  }
  qn_NetworkGun* gun = CurrenGun.get();
  if (!gun) {
    Debug::LogWarning("RPCFireCustom before the shooter's weapon is known dropped");
    return;
  }
  gun->FireCustomLogic(*data);
  // The call carries just the table, so the animation's weapon type comes from the gun this copy
  // shows.
  if (qn_PlayerAnimations* anim = m_PlayerAnimation.get()) anim->PlayFireAnimation(gun->Info().Type);
}

void qn_PlayerNetwork::RpcOffAmmoGrenade(NetArgs args, const NetMessageInfo& info) {
  if (!FromOwner(kRpcOffAmmoGrenade, info)) return;
  const bool* active = args.empty() ? nullptr : args[0].TryGet<bool>();
  if (!active) {
    Debug::LogWarning("SyncOffAmmoGrenade without a bool dropped");
    return;
  }
  qn_NetworkGun* gun = CurrenGun.get();
  if (!gun) {
    Debug::LogError("Grenade is not active on TPS Player");
    return;
  }
  const GunType type = gun->Info().Type;
  // The call concerns whichever gun this copy shows, and that follows the stream, not this call.
  // If the shown gun is of another type, the request is refused and its model stays untouched.
  if (type != GunType::Grenade) {
    Debug::LogError("Gun type is not grenade, can't desactive it: " + std::string(EnumName(type)));
    return;
  }
  gun->DesactiveGrenade(*active);
}

void qn_PlayerNetwork::RpcSetWBlocked(NetArgs args, const NetMessageInfo& info) {
  if (!FromOwner(kRpcSetWBlocked, info)) return;
  const bool* blocked = args.empty() ? nullptr : args[0].TryGet<bool>();
  if (!blocked) {
    Debug::LogWarning("RPCSetWBlocked without a bool dropped");
    return;
  }
  isWeaponBlocked = *blocked;
  // All guns are hidden at once here, because RemoteFrame stops choosing guns while blocked.
  // Unblocking shows nothing by itself: with networkGunID 3, the reset to -1 below makes the ids
  // differ, and the next frame switches gun 3 on.
  if (isWeaponBlocked)
    for (auto& ref : NetworkGuns)
      if (qn_NetworkGun* g = ref.get()) g->gameObject().SetActive(false);
  if (qn_PlayerAnimations* anim = m_PlayerAnimation.get()) anim->OnWeaponBlock(isWeaponBlocked);
  currentGunID = -1;  // the next frame shows the weapon in hand again
}

}  // namespace Kelt

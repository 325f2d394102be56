/*
 * Keeps a character's hit boxes and turns its model into a falling body at death. Ragdolled
 * detaches the model and releases its rigid bodies; SetLocalRagdoll wraps it for the owner and
 * then either removes the body after a fixed time or starts the respawn count-down. The count-down
 * ends in FinishRespawn, directly when the spawn is granted or through the spawn event when it was
 * refused. SetUpHitBoxes prepares the model beforehand, tying each collider to its entry by index.
 */
#include "player/qn_BodyPartManager.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "hud/qn_MatchHud.h"
#include "match/qn_GameManager.h"
#include "match/qn_RoomMenu.h"
#include "player/qn_BodyPart.h"
#include "player/qn_PlayerAnimations.h"
#include "platform/engine/log.h"
#include "platform/engine/time.h"

#include <array>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_BodyPartManager);

namespace {
constexpr float kExplosionForce = 875.f;
constexpr float kExplosionRadius = 7.f;
constexpr float kRemoteRagdollLife = 10.f;    // seconds
constexpr float kRoundRagdollLife = 5.f;      // seconds, when respawning waits for the round's end

// The first descendant with this name (depth first).
Transform* FindDeep(Transform& t, std::string_view name) {
  // The starting transform itself is not tested, and a child's whole subtree is searched before
  // its next sibling.
  for (Transform* c : t.children()) {
    if (c->gameObject().name() == name) return c;
    if (Transform* f = FindDeep(*c, name)) return f;
  }
  return nullptr;
}

std::string_view BoneName(HumanBodyBones b) {
  switch (b) {
    case HumanBodyBones::Hips: return "Hips";
    case HumanBodyBones::LeftUpperLeg: return "LeftUpperLeg";
    case HumanBodyBones::RightUpperLeg: return "RightUpperLeg";
    case HumanBodyBones::LeftLowerLeg: return "LeftLowerLeg";
    case HumanBodyBones::RightLowerLeg: return "RightLowerLeg";
    case HumanBodyBones::Spine: return "Spine";
    case HumanBodyBones::Head: return "Head";
    case HumanBodyBones::LeftUpperArm: return "LeftUpperArm";
    case HumanBodyBones::RightUpperArm: return "RightUpperArm";
    case HumanBodyBones::LeftLowerArm: return "LeftLowerArm";
    case HumanBodyBones::RightLowerArm: return "RightLowerArm";
    case HumanBodyBones::RightHand: return "RightHand";
    default: return "";
  }
}
}  // namespace

const std::vector<HumanBodyBones>& qn_BodyPartManager::RequiredBones() {
  static const std::vector<HumanBodyBones> bones{
      HumanBodyBones::LeftUpperLeg, HumanBodyBones::LeftLowerLeg, HumanBodyBones::RightUpperLeg,
      HumanBodyBones::RightLowerLeg, HumanBodyBones::Spine, HumanBodyBones::LeftUpperArm,
      HumanBodyBones::LeftLowerArm, HumanBodyBones::Head, HumanBodyBones::RightUpperArm,
      HumanBodyBones::RightLowerArm};
  return bones;
}

const BodyHitBox* qn_BodyPartManager::GetHitBox(int identifier) const {
  // Tested while still signed, since a negative identifier cast to size_t would become a huge
  // index. The returned pointer goes stale when HitBoxs is rebuilt or grows.
  if (identifier < 0 || identifier >= static_cast<int>(HitBoxs.size())) return nullptr;
  return &HitBoxs[static_cast<size_t>(identifier)];
}

void qn_BodyPartManager::SetKinematic(bool kinematic) {
  for (auto& r : rigidBodys)
    if (Rigidbody* rb = r.get()) rb->SetKinematic(kinematic);
}

void qn_BodyPartManager::DisableLocalRagdoll() {
  // Kinematic bodies are not moved by forces, so the model follows its animation; the colliders go
  // off as well, which leaves these boxes unable to be hit.
  SetKinematic(true);
  for (auto& box : HitBoxs)
    if (Collider* c = box.collider.get()) c->SetEnabled(false);
}

void qn_BodyPartManager::IgnorePlayerCollider() {
  qn_GameManager* gm = qn_GameManager::Instance();
  Transform* local = gm && gm->LocalPlayer ? &gm->LocalPlayer->transform() : nullptr;
  Collider* mine = local ? local->gameObject().GetComponent<Collider>() : nullptr;
  // The exemption is made for the collider the local character has at this moment, so without a
  // local character the call does nothing.
  if (!mine) return;
  for (auto& box : HitBoxs)
    if (Collider* c = box.collider.get()) Physics::IgnoreCollision(*c, *mine, true);
}

void qn_BodyPartManager::Ragdolled(const Vector3& hitPos, bool isExplosion, bool autoDestroy) {
  // Detached first, so that the model is no longer destroyed along with the character.
  transform().SetParent(nullptr, true);
  if (Animator* a = m_Animator.get()) a->SetEnabled(false);
  qn_PlayerAnimations* anim = PlayerAnimation.get();
  // With autoDestroy the body takes over the speed held by the animations component; otherwise it
  // uses Velocity, which SetLocalRagdoll stores before it calls here.
  const Vector3 v = autoDestroy ? (anim ? anim->velocity : Vec3::zero) : Velocity;
  // The parts overlap where they meet and have no joints: touching one
  // another they would only push apart and never come to rest.
  std::array<Collider*, 32> parts{};
  // At most 32 colliders are gathered; the ten boxes that SetUpHitBoxes can make fit well within
  // that.
  size_t n = 0;
  for (auto& box : HitBoxs)
    if (Collider* c = box.collider.get(); c && n < parts.size()) parts[n++] = c;
  Physics::IgnoreCollisions(std::span<Collider* const>(parts.data(), n));
  for (auto& r : rigidBodys) {
    Rigidbody* rb = r.get();
    if (!rb) continue;
    // The bodies are kinematic while the character lives and must be released before a velocity or
    // an explosion can move them.
    rb->SetKinematic(false);
    rb->SetUseGravity(true);
    if (ApplyVelocityToRagdoll) rb->SetVelocity(v);
    if (isExplosion) rb->AddExplosionForce(kExplosionForce, hitPos, kExplosionRadius);
  }
  // Destroyed only now, because its velocity was needed above.
  if (anim) Destroy(anim);
  // Without autoDestroy the body gets no time limit here; SetLocalRagdoll decides when it goes.
  if (autoDestroy) Destroy(&gameObject(), kRemoteRagdollLife);
}

void qn_BodyPartManager::SetLocalRagdoll(const Vector3& hitPos, Transform* netRoot, const Vector3& velocity,
                                         bool isExplosion) {
  gameObject().SetActive(true);
  // Must be stored before Ragdolled runs, which reads it for the falling bodies.
  Velocity = velocity;
  // The dead body keeps its gun.
  if (Transform* hand = RightHand.get(); hand && netRoot) netRoot->SetParent(hand, false);
  Ragdolled(hitPos, isExplosion, false);
  const GameModesEnabled* mode = qn_GameData::Instance().GetModeInfo(GetGameMode());
  // In this mode no count-down runs: the kill camera display is closed and the body goes after 5
  // seconds.
  if (mode && mode->onPlayerDie == OnPlayerDie::SpawnAfterRoundFinish) {
    if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->OnKillCam(false, "", 0);
    Destroy(&gameObject(), kRoundRagdollLife);
    return;
  }
  StartCoroutine("RespawnCountDown", RespawnCountDown());
}

void qn_BodyPartManager::FinishRespawn() {
  // The flag tells whether the spawn event still holds this object, so the handler is removed only
  // when it was added.
  if (waitingSpawn_) {
    waitingSpawn_ = false;
    qn_EventHandler::onLocalPlayerSpawn().Remove<&qn_BodyPartManager::FinishRespawn>(this);
  }
  if (GameObject* cam = KillCameraCache.get()) Destroy(cam);
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->OnKillCam(false, "", 0);
  Destroy(&gameObject());
}

Routine qn_BodyPartManager::RespawnCountDown() {
  // The wait is split in thirds: with a respawn time of 6 seconds the fade starts after 4 and the
  // spawn is asked for 2 seconds later.
  const float t = qn_GameData::Instance().PlayerRespawnTime / 3.f;
  co_await WaitForSeconds{2.f * t};
  qn_RoomMenu* menu = qn_RoomMenu::Instance();
  if (!(menu && menu->isFinish))
    if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->FadeIn();
  co_await WaitForSeconds{t};
  qn_GameManager* gm = qn_GameManager::Instance();
  if (gm && gm->SpawnPlayer(gm->LocalPlayerTeam)) {
    // FinishRespawn destroys this object, so the coroutine ends right after it.
    FinishRespawn();
    co_return;
  }
  // Refused (spectating, the round is over): the next spawn clears up.
  waitingSpawn_ = true;
  qn_EventHandler::onLocalPlayerSpawn().Add<&qn_BodyPartManager::FinishRespawn>(this);
}

void qn_BodyPartManager::OnDestroy() {
  // If the body goes while a refused spawn is still pending, the event must not keep a handler to
  // a destroyed object.
  if (waitingSpawn_) {
    waitingSpawn_ = false;
    qn_EventHandler::onLocalPlayerSpawn().Remove<&qn_BodyPartManager::FinishRespawn>(this);
  }
}

void qn_BodyPartManager::GetRequireBones() {
  // A bone that is not found leaves the reference as it was, so one assigned by hand survives.
  if (Transform* hand = FindDeep(transform(), BoneName(HumanBodyBones::RightHand))) RightHand.Set(hand);
  if (Transform* hips = FindDeep(transform(), BoneName(HumanBodyBones::Hips))) PelvisBone.Set(hips);
}

void qn_BodyPartManager::SetUpHitBoxes() {
  // Identifiers are positions in this list, so it is rebuilt from empty; running the set-up twice
  // does not double the entries.
  HitBoxs.clear();
  bool anyCollider = false;
  for (HumanBodyBones bone : RequiredBones()) {
    Transform* t = FindDeep(transform(), BoneName(bone));
    Collider* c = t ? t->gameObject().GetComponent<Collider>() : nullptr;
    if (!c) {
      Debug::LogWarning("The bone: " + std::string(BoneName(bone)) + " doesn't have a collider.");
      // A skipped bone leaves no gap: if the first bone has no collider, the second one gets
      // identifier 0.
      continue;
    }
    anyCollider = true;
    GameObject& go = c->gameObject();
    go.SetLayer(LayerMask::NameToLayer("Player"));
    go.SetTag(std::string(HitBoxTag));
    auto* part = go.GetComponent<qn_BodyPart>();
    if (!part) part = &go.AddComponent<qn_BodyPart>();
    // The size before push_back is the index this box will get, so it has to be read before the
    // box is appended.
    part->HitBoxIdentifier = static_cast<int>(HitBoxs.size());
    part->BodyManager.Set(this);
    BodyHitBox box;
    box.Name = go.name();
    box.Bone = static_cast<int>(bone);
    box.DamageMultiplier = bone == HumanBodyBones::Head ? 10.f : 1.f;
    box.collider.Set(c);
    HitBoxs.push_back(std::move(box));
  }
  if (!anyCollider) Debug::LogError("This player has not been ragdolled yet.");
  GetRequireBones();
}

}  // namespace Kelt

/*
 * Flies and fires the support helicopter. The member that calls SetupFor drives it: each frame it
 * moves, turns and tries to shoot, while a one-second timer looks for targets. The others ease
 * towards the pose streamed through OnNetworkSerialize and repeat shots that arrive by RPC. The
 * target reference links the parts: TargetFinder sets it, Rotation and Fire use it, and Fire
 * clears it when the enemy dies or is out of sight.
 */
#include "killstreak/qn_HelicopterSupportAI.h"

#include "core/bullet_data.h"
#include "core/event_handler.h"
#include "core/net_call.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/time.h"
#include "weapons/qn_Bullet.h"
#include "weapons/qn_ObjectPooling.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_HelicopterSupportAI);

namespace {
constexpr float kFollowFactor = 0.22f;    // per second, towards the point above the caller
constexpr float kDrawBackFactor = 0.1f;   // per second, towards the start
constexpr float kStreamFactor = 5.f;      // per second, towards the streamed pose
constexpr float kTurnFactor = 0.5f;       // per second, towards the wanted rotation
constexpr float kArriveMargin = 20.f;     // metres beyond altitudeFromTarget
constexpr float kFireMargin = 10.f;       // metres beyond altitudeFromTarget
constexpr float kMaxPitch = 30.f, kMaxRoll = 26.f;  // degrees of tilt
constexpr float kRotorStep = 19.f;        // degrees per frame
constexpr double kRetargetWait = 2.0;     // seconds after losing a target
constexpr uint64_t kSightCheckFrames = 15;

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A direction shorter than 0.0001 gives no usable heading, so the fallback rotation is returned.
Quaternion LookAlong(const Vector3& dir, const Quaternion& fallback) {
  return Vec3::SqrMagnitude(dir) > 1e-8f ? Quat::LookRotation(dir) : fallback;
}
}  // namespace

void qn_HelicopterSupportAI::Awake() {
  qn_UpdatableBehaviour::Awake();
  // Other members hold still where it was created until the first pose arrives.
  correctPlayerPos = transform().position();
  correctPlayerRot = transform().rotation();
  lastPosition = correctPlayerPos;
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcHeliFire), [this](NetArgs a, const NetMessageInfo& i) { RpcHeliFire(a, i); });
    v->AddObserved(*this, *this);
  } else {
    Debug::LogError("qn_HelicopterSupportAI needs a NetworkView on its object");
  }
}

void qn_HelicopterSupportAI::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // The flag pairs one Add with one Remove, so repeated enabling cannot subscribe the handler
  // twice.
  if (listening_) return;
  listening_ = true;
  qn_EventHandler::onLocalPlayerSpawn().Add<&qn_HelicopterSupportAI::OnLocalSpawn>(this);
}

void qn_HelicopterSupportAI::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (!listening_) return;
  listening_ = false;
  qn_EventHandler::onLocalPlayerSpawn().Remove<&qn_HelicopterSupportAI::OnLocalSpawn>(this);
}

// Must run while the helicopter is still at its arrival point, because that position is stored as
// the place it returns to on draw back.
void qn_HelicopterSupportAI::SetupFor(int actor) {
  actorPlayer = actor;
  drives_ = true;
  startPosition = transform().position();
  lastPosition = startPosition;
  // Gives Movement a point to hover at if there is no character to follow yet.
  lastTargetPosition = startPosition;
  FollowLocalCharacter();
  InvokeRepeating("TargetFinder", 1.f, 1.f, [this] { TargetFinder(); });
}

void qn_HelicopterSupportAI::FollowLocalCharacter() {
  qn_GameManager* gm = qn_GameManager::Instance();
  GameObject* me = gm ? gm->LocalPlayer.get() : nullptr;
  followTarget = me ? &me->transform() : nullptr;
}

void qn_HelicopterSupportAI::OnLocalSpawn() {
  // A spawn can bring a new character object, so the driving member looks up the follow target
  // again.
  if (drives_) FollowLocalCharacter();
}

void qn_HelicopterSupportAI::OnUpdate() {
  if (drives_) {
    // Movement comes first because Rotation uses the position and velocity it has just set, and
    // Fire shoots from the resulting pose.
    Movement();
    Rotation();
    Fire(false, Vec3::zero);
  } else {
    // With a 0.02 s frame the step is 0.02 * 5 = 0.1, so a tenth of the remaining gap closes in
    // that frame.
    const float t = Time::deltaTime() * kStreamFactor;
    Transform& tr = transform();
    tr.SetPositionAndRotation(Vec3::Lerp(tr.position(), correctPlayerPos, t),
                              Quat::Lerp(tr.rotation(), correctPlayerRot, t));
  }
  Helix();
}

void qn_HelicopterSupportAI::Movement() {
  Transform& tr = transform();
  const float dt = Time::deltaTime();
  Vector3 pos = tr.position();
  if (drawBack) {
    pos = Vec3::Lerp(pos, startPosition, dt * kDrawBackFactor);
  } else {
    // Swings between 0 and 2 metres to make the helicopter bob: at 1 s the offset is 1, at 2 s it
    // is 2, at 3 s it is 1 again.
    floatOffset = Mathf::PingPong(static_cast<float>(Time::time()), 2.f);
    if (Transform* owner = followTarget.get()) {
      lastTargetPosition = owner->position() + Vec3::up * (altitudeFromTarget + floatOffset);
      pos = Vec3::Lerp(pos, lastTargetPosition, dt * kFollowFactor);
    } else {
      // The stored point already includes the altitude, so only the bobbing is added while the
      // character is missing.
      pos = Vec3::Lerp(pos, lastTargetPosition + Vec3::up * floatOffset, dt * kFollowFactor);
    }
  }
  tr.SetPosition(pos);
  // A frame of zero length keeps the old velocity instead of dividing by zero.
  if (dt > 0.f) velocity = (pos - lastPosition) / dt;
  lastPosition = pos;
}

void qn_HelicopterSupportAI::Rotation() {
  Transform& tr = transform();
  const Vector3 pos = tr.position();
  const Quaternion current = tr.rotation();
  Quaternion wanted = current;
  Transform* owner = followTarget.get();
  Transform* enemy = enemyTarget.get();
  if (!owner) {
    wanted = LookAlong(tr.forward() * 10.f - pos, current);
  } else if (haveArrive && drawBack) {
    wanted = LookAlong(startPosition, current);
  } else if (haveArrive && enemy) {
    Vector3 at = enemy->position();
    // Raising the aim point to the helicopter's own height makes it turn towards the enemy without
    // pitching its nose down.
    at.y = pos.y;
    wanted = LookAlong(at - pos, current);
  } else if (haveArrive) {
    wanted = Quat::Euler(0.f, owner->eulerAngles().y, 0.f);
  } else {
    wanted = LookAlong(owner->position() + Vec3::up * altitudeFromTarget - pos, current);
    // The distance is taken to the character, not to the hover point, so the limit must exceed the
    // altitude. Nothing here clears the flag again, even if the character runs away.
    if (Vec3::Distance(pos, owner->position()) <= altitudeFromTarget + kArriveMargin) haveArrive = true;
  }
  // Speed in metres per second is used directly as degrees of tilt: 12 along z pitches by 12, and
  // 40 along x would roll by -40 but is held at -26.
  const Quaternion tilt = Quat::Euler(Mathf::Clamp(velocity.z, -kMaxPitch, kMaxPitch), 0.f,
                                      Mathf::Clamp(-velocity.x, -kMaxRoll, kMaxRoll));
  tr.SetRotation(Quat::Slerp(current, tilt * wanted, Time::deltaTime() * kTurnFactor));
}

// Runs once a second on the driving member and takes the first living enemy in list order that is
// in range and in sight, not the nearest.
void qn_HelicopterSupportAI::TargetFinder() {
  if (enemyTarget) return;
  const double now = Time::time();
  if (wasTargeting) {
    // The last target is gone: a short pause before looking again.
    wasTargeting = false;
    waitBeforeTargetAgain = now;
    StopFireSound();
    return;
  }
  // If the loss was noticed at 10 s, the tick at 11 s is skipped and the search resumes once 2 s
  // have passed.
  if (now - waitBeforeTargetAgain < kRetargetWait) return;
  qn_GameManager* gm = qn_GameManager::Instance();
  if (!gm) return;
  const Vector3 pos = transform().position();
  // The altitude is added because the distance is measured from the helicopter, high above the
  // ground.
  const float range = altitudeFromTarget + detectionRadius;
  for (KeltPlayer* enemy : gm->GetNonTeamMatePlayers(true)) {
    if (!enemy->Actor || !enemy->isAlive) continue;
    Transform* aim = enemy->AimPosition ? enemy->AimPosition.get() : enemy->Actor.get();
    if (Vec3::Distance(aim->position(), pos) > range || !isInSight(*aim)) continue;
    enemyTarget = aim;
    wasTargeting = true;
    return;
  }
}

bool qn_HelicopterSupportAI::isInSight(const Transform& t) const {
  const Transform* muzzle = firePoint.get();
  const Vector3 from = muzzle ? muzzle->position() : transform().position();
  // The target counts as seen when nothing in detectionLayers lies on the line from the muzzle to
  // it.
  return !Physics::Linecast(from, t.position(), detectionLayers);
}

// Local and remote shots share the bullet and sound code. The driving member first passes the
// arrival, target and rate checks; a shot from the network skips them and uses the point it was
// sent.
void qn_HelicopterSupportAI::Fire(bool isNetwork, const Vector3& targetPosition) {
  Vector3 target = targetPosition;
  if (!isNetwork) {
    if (!canFire) {
      Transform* owner = followTarget.get();
      if (owner && Vec3::Distance(transform().position(), owner->position()) <= altitudeFromTarget + kFireMargin)
        canFire = true;
      return;
    }
    Transform* enemy = enemyTarget.get();
    if (!enemy) return;
    // A dead character is renamed "... (die)" until it goes.
    if (enemy->gameObject().name().find("(die)") != std::string::npos ||
        enemy->root().gameObject().name().find("(die)") != std::string::npos) {
      // The sound is left to TargetFinder, which stops it and starts the pause on its next tick.
      enemyTarget = nullptr;
      return;
    }
    const double now = Time::time();
    // fireRate is the least time between shots in seconds, not a number of shots: 0.1 allows at
    // most ten a second.
    if (now - lastFire < fireRate) return;
    lastFire = now;
    target = enemy->position();
    // The line cast is made only when a due shot falls on a frame divisible by 15, so a hidden
    // enemy may be fired at until then.
    if (Time::frameCount() % kSightCheckFrames == 0 && !isInSight(*enemy)) {
      enemyTarget = nullptr;
      StopFireSound();
      return;
    }
  }
  Transform* muzzle = firePoint.get();
  const Vector3 from = muzzle ? muzzle->position() : transform().position();
  // Without a pool or a free bullet object the shot has no bullet, but the sound and the RPC still
  // follow.
  if (qn_ObjectPooling* pool = qn_ObjectPooling::Instance())
    if (GameObject* go = pool->Instantiate("bullet", from, LookAlong(target - from, transform().rotation())))
      if (qn_Bullet* bullet = go->GetComponent<qn_Bullet>()) {
        BulletData data;
        data.ImpactForce = 10.f;
        data.MaxSpread = 3.f;
        data.Spread = 0.6f;
        data.Speed = 425.f;
        data.Damage = static_cast<float>(bulletDamage);
        data.WeaponName = std::string(kWeaponName);
        data.Position = transform().position();
        data.isNetwork = isNetwork;
        data.LifeTime = 400.f;
        // An unregistered icon names no weapon (never catalogue weapon 1).
        qn_KillFeed* feed = qn_KillFeed::Instance();
        data.WeaponID = feed ? feed->CustomIconGunID(data.WeaponName) : qn_KillFeed::kNoIcon;
        data.ActorViewID = qn_GameManager::LocalPlayerViewID();
        if (qn_GameManager* gm = qn_GameManager::Instance(); gm && !gm->LocalActor.Name.empty())
          data.KeltActor = gm->LocalActor;
        bullet->SetUp(data);
      }
  if (AudioSource* audio = muzzle ? muzzle->gameObject().GetComponent<AudioSource>() : nullptr;
      audio && !audio->isPlaying()) {
    // Reached only when the source is silent, so rapid shots share one loop instead of restarting
    // the clip.
    if (!fireAudio.empty()) audio->clip = fireAudio;
    audio->loop = true;
    audio->Play();
  }
  // Only the driving member sends; a received shot that was sent on again would echo between
  // members.
  if (!isNetwork)
    if (NetworkView* v = networkView()) v->RPC(kRpcHeliFire, RpcTarget::Others, {NetValue(target)});
}

void qn_HelicopterSupportAI::StopFireSound() {
  if (Transform* muzzle = firePoint.get())
    if (AudioSource* audio = muzzle->gameObject().GetComponent<AudioSource>()) audio->Stop();
}

void qn_HelicopterSupportAI::Helix() {
  if (Transform* rotor = helixTransform.get()) {
    Vector3 e = rotor->localEulerAngles();
    // The remainder keeps the angle below a full turn: 350 + 19 = 369 becomes 9. The step is per
    // frame, so the rotor's speed follows the frame rate.
    e.z = std::fmod(e.z + kRotorStep, 360.f);
    rotor->SetLocalEulerAngles(e);
  }
}

void qn_HelicopterSupportAI::RpcHeliFire(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcHeliFire, args, info);
  // A call that fails this check or does not decode ends before any shot is made.
  if (!call.FromViewController()) return;
  const Vector3 target = call.Vec3("target", kMaxCoordinate);
  if (!call.Decoded()) return;
  Fire(true, target);
}

void qn_HelicopterSupportAI::OnNetworkSerialize(NetStream& stream, const NetMessageInfo&) {
  if (stream.isWriting()) {
    // The position goes before the rotation, and the reading side below must take them in the same
    // order.
    stream.SendNext(transform().position());
    stream.SendNext(transform().rotation());
    return;
  }
  Vector3 p;
  Quaternion q;
  if (!stream.Receive(p) || !stream.Receive(q)) return;
  // One NaN or infinite component makes the length non-finite, so testing the length covers all
  // four.
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A malformed pose is dropped: the last good one stays.
  if (!IsFinite(p) || std::fabs(p.x) > kMaxCoordinate || std::fabs(p.y) > kMaxCoordinate ||
      std::fabs(p.z) > kMaxCoordinate || !std::isfinite(len) || len < 1e-3f)
    return;
  correctPlayerPos = p;
  // Dividing by the length restores a unit rotation: (0, 0, 0, 2) becomes (0, 0, 0, 1). The test
  // above keeps the divisor away from zero.
  correctPlayerRot = q / len;
}

}  // namespace Kelt

#include "autopilot.h"

#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/kelt_player.h"
#include "core/settings_keys.h"
#include "hud/qn_AmmoHud.h"
#include "hud/qn_HitMarkerHud.h"
#include "match/qn_GameManager.h"
#include "platform/engine/device.h"
#include "platform/engine/prefs.h"
#include "platform/engine/presentation.h"
#include "platform/engine/random.h"
#include "platform/physics/navigation.h"
#include "platform/physics/physics.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Kelt {

namespace {

constexpr float kEyeHeight = 1.6f;
constexpr float kAimHeight = 1.4f;     // chest of a standing character
constexpr float kCornerReached = 0.8f; // metres
constexpr double kRouteEvery = 1.0;    // seconds between re-plans

float Yaw(const Vector3& d) { return Mathf::Rad2Deg * std::atan2(d.x, d.z); }
float Elevation(const Vector3& d) {
  return Mathf::Rad2Deg * std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z));
}
float WrapDegrees(float a) {
  while (a > 180.f) a -= 360.f;
  while (a < -180.f) a += 360.f;
  return a;
}
Vector3 Flat(Vector3 v) {
  v.y = 0.f;
  return v;
}

// Static level geometry: what blocks sight (characters and triggers do not).
constexpr int32_t kSightMask = 1 << Layers::Default;

bool CanSee(const Vector3& eye, const Vector3& point) {
  return !Physics::Linecast(eye, point, kSightMask, QueryTriggerInteraction::Ignore);
}

}  // namespace

Autopilot::Autopilot(Device& device, GameMode mode) : Autopilot(device, mode, Tuning{}) {}

Autopilot::Autopilot(Device& device, GameMode mode, const Tuning& tuning)
    : device_(&device), mode_(mode), ffa_(mode == GameMode::FFA), tuning_(tuning) {
  device_->input().SetDriver([this](InputState& in, uint64_t frame, double time) { Drive(in, frame, time); });
}

Autopilot::~Autopilot() { device_->input().SetDriver({}); }

int Autopilot::Count() {
  qn_AmmoHud* ammo = qn_AmmoHud::Instance();
  const int slot = ammo ? ammo->slot() : -1;
  const int gun = slot >= 0 && slot < 4 ? ammo->loadout()[static_cast<size_t>(slot)] : -1;
  if (qn_HitMarkerHud* marker = qn_HitMarkerHud::Instance()) {
    const int hits = std::max(0, marker->hits() - lastHits_);
    counters_.hits += hits;
    if (hits > 0) weapons_[gun].hits += hits;
    lastHits_ = marker->hits();
  }
  if (!ammo) return 0;
  int fired = 0;
  if (slot == lastSlot_ && ammo->magazine() < lastMagazine_) {
    fired = lastMagazine_ - ammo->magazine();
    counters_.shots += fired;
    weapons_[gun].shots += fired;
  }
  lastSlot_ = slot;
  lastMagazine_ = ammo->magazine();
  return fired;
}

Transform* Autopilot::PickTarget(const Vector3& eye, Transform& self, bool& visible) {
  qn_GameManager* gm = qn_GameManager::Instance();
  Transform* best = nullptr;
  float bestScore = Physics::Infinity;
  visible = false;
  for (KeltPlayer& other : gm->OthersActorsInScene) {
    Transform* t = other.Actor.get();
    if (!t || t == &self || !other.isAlive) continue;
    if (!ffa_ && other.Team == gm->LocalPlayerTeam) continue;
    const Vector3 aim = t->position() + Vector3(0.f, kAimHeight, 0.f);
    const float d = Vec3::Distance(eye, aim);
    const bool seen = d <= tuning_.engageRange && CanSee(eye, aim);
    // Visible enemies first, then the nearest; the current target is kept on ties.
    const float score = d + (seen ? 0.f : 1000.f) - (t == target_.get() ? 2.f : 0.f);
    if (score < bestScore) {
      bestScore = score;
      best = t;
      visible = seen;
    }
  }
  return best;
}

void Autopilot::Route(const Vector3& from, const Vector3& to, double time) {
  nextRoute_ = time + kRouteEvery;
  routeGoal_ = to;
  NavMeshPath path;
  NavMeshHit a, b;
  path_.clear();
  corner_ = 0;
  if (!NavMesh::SamplePosition(from, a, 3.f) || !NavMesh::SamplePosition(to, b, 3.f)) return;
  if (NavMesh::CalculatePath(a.position, b.position, NavMesh::AllAreas, path) &&
      path.status != NavMeshPathStatus::PathInvalid)
    path_ = std::move(path.corners);
}

Vector3 Autopilot::NextCorner(const Vector3& at) {
  while (corner_ < path_.size() && Vec3::Distance(Flat(path_[corner_]), Flat(at)) < kCornerReached) ++corner_;
  return corner_ < path_.size() ? path_[corner_] : routeGoal_;
}

void Autopilot::Drive(InputState& in, uint64_t frame, double time) {
  in.SetAxis("Horizontal", 0.f);
  in.SetAxis("Vertical", 0.f);
  in.SetAxis("Mouse X", 0.f);
  in.SetAxis("Mouse Y", 0.f);
  in.SetAxis("Mouse ScrollWheel", 0.f);
  for (KeyCode k : {KeyCode::LeftShift, KeyCode::Space, KeyCode::R, KeyCode::G, KeyCode::Alpha1, KeyCode::Alpha2,
                    KeyCode::F})
    in.SetKey(k, false);
  in.SetMouseButton(0, false);

  qn_GameManager* gm = qn_GameManager::Instance();
  GameObject* me = gm ? gm->LocalPlayer.get() : nullptr;
  const int fired = Count();
  if (!me || !qn_GameManager::isLocalAlive()) {
    target_ = {};
    path_.clear();
    return;
  }
  Transform& body = me->transform();
  Camera* cam = me->GetComponentInChildren<Camera>(true);
  Transform* view = cam ? &cam->transform() : &body;
  const Vector3 pos = body.position();
  const Vector3 eye = cam ? view->position() : pos + Vector3(0.f, kEyeHeight, 0.f);

  if (fired > 0 && onShot) {
    constexpr float kShotRange = 100.f;
    RaycastHit hit;
    const Vector3 dir = view->forward();
    const bool blocked = Physics::Raycast(eye, dir, hit, kShotRange, kSightMask,
                                          QueryTriggerInteraction::Ignore);
    onShot(eye, blocked ? hit.point : eye + dir * kShotRange, fired);
  }

  bool visible = false;
  Transform* target = PickTarget(eye, body, visible);
  if (target != target_.get()) {
    target_ = Ref<Transform>(target);
    aimError_ = Random::insideUnitSphere() * tuning_.aimErrorMetres;
    grenadeDecided_ = false;
  }
  // The aim error shrinks while the target stays in sight.
  if (visible) aimError_ *= 0.97f;

  // Where to go: the objective unless an enemy is close (always when it is
  // urgent), else towards the target, else to the middle of the map.
  const float dist = target ? Vec3::Distance(Flat(target->position()), Flat(pos)) : Physics::Infinity;
  const std::optional<Objective> objective = objectives_.For(mode_, gm->LocalPlayerTeam, *me, pos);
  // Planting or defusing under fire is dying: an enemy in sight is fought first.
  const bool holding = objective && objective->holdUse && !visible;
  // Carrying the flag home: running, eyes on the way, not fighting.
  if (objective && objective->evade) visible = false;
  const bool forObjective = objective && (objective->urgent || !visible || dist > tuning_.closeRange * 1.5f);
  const Vector3 goal = forObjective ? objective->where : target ? target->position() : Vector3(0.f);
  if (time >= nextRoute_ || Vec3::Distance(goal, routeGoal_) > 4.f) Route(pos, goal, time);
  const Vector3 corner = NextCorner(pos);
  const bool arrived = forObjective && Vec3::Distance(Flat(goal), Flat(pos)) < objective->reach;

  // Where to look: at what the key works on while holding it, else at the
  // target when seen, else where a post watches once there, else along the route.
  Vector3 lookAt(corner.x, eye.y, corner.z);
  if (holding && objective->lookAt) lookAt = *objective->lookAt;
  else if (visible) lookAt = target->position() + Vector3(0.f, kAimHeight, 0.f) + aimError_;
  else if (arrived && objective->lookAt) lookAt = *objective->lookAt;
  const Vector3 want = lookAt - eye;
  const Vector3 facing = view->forward();
  const float yawError = WrapDegrees(Yaw(want) - Yaw(facing));
  const float pitchError = Elevation(want) - Elevation(facing);
  const float sensitivity = std::max(
      0.1f, PlayerPrefs::GetFloat(SettingsKeys::Sensitivity, qn_GameData::Instance().DefaultSettings.DefaultSensitivity));
  const float turn = std::clamp(yawError * tuning_.aimGain, -tuning_.maxTurn, tuning_.maxTurn);
  const float tilt = std::clamp(pitchError * tuning_.aimGain, -tuning_.maxTurn, tuning_.maxTurn);
  in.SetAxis("Mouse X", turn / sensitivity);
  in.SetAxis("Mouse Y", tilt / sensitivity);

  // Planting or defusing: stand still with the key held.
  if (holding) {
    in.SetKey(KeyCode::F, true);
    fireHeld_ = false;
    return;
  }

  // Moving: the route's next corner in the character's own frame.
  const Vector3 toCorner = Flat(corner - pos);
  Vector2 move(0.f);
  if (!arrived && toCorner.x * toCorner.x + toCorner.z * toCorner.z > 0.01f) {
    const Vector3 local = body.InverseTransformDirection(Vec3::Normalized(toCorner));
    move = Vector2(local.x, local.z);
  }
  if (visible) {
    if (time >= strafeUntil_) {
      strafeUntil_ = time + Random::Range(0.4f, 1.4f);
      strafe_ = Random::Range(-1.f, 1.f);
    }
    if (dist < tuning_.closeRange && !(objective && objective->urgent)) move = Vector2(0.f);
    if (!arrived) move.x = std::clamp(move.x + strafe_, -1.f, 1.f);
  } else if (std::fabs(yawError) < 30.f) {
    in.SetKey(KeyCode::LeftShift, true);
  }
  // Stuck against something: sidestep and jump for a moment.
  if (time - lastMoveCheck_ > 1.5) {
    if (!arrived && Vec3::Distance(Flat(pos), Flat(lastPos_)) < 0.5f && (move.x != 0.f || move.y != 0.f)) {
      unstickUntil_ = time + 0.6;
      unstickSide_ = Random::value() < 0.5f ? -1.f : 1.f;
      path_.clear();
      nextRoute_ = time + 0.6;
    }
    lastPos_ = pos;
    lastMoveCheck_ = time;
  }
  if (time < unstickUntil_) {
    move = Vector2(unstickSide_, -0.3f);
    in.SetKey(KeyCode::Space, true);
  }
  in.SetAxis("Horizontal", move.x);
  in.SetAxis("Vertical", move.y);

  // Weapons, read from the ammunition panel.
  qn_AmmoHud* ammo = qn_AmmoHud::Instance();
  const bool empty = ammo && ammo->magazine() == 0;
  if (empty && ammo->reserve() > 0) {
    in.SetKey(KeyCode::R, true);
  } else if (empty && frame % 30 == 0) {
    // Nothing left in this weapon: the next slot.
    in.SetAxis("Mouse ScrollWheel", 1.f);
  }
  if (!visible) {
    fireHeld_ = false;
    return;
  }
  if (!grenadeDecided_ && dist > 8.f && dist < 25.f) {
    grenadeDecided_ = true;
    if (Random::value() < tuning_.grenadeChance) in.SetKey(KeyCode::G, true);
  }
  const float tolerance = Mathf::Rad2Deg * std::atan2(0.6f, std::max(dist, 1.f)) + 1.f;
  if (std::fabs(yawError) < tolerance && std::fabs(pitchError) < tolerance && !empty) {
    // Automatic weapons are held; the rest are pressed again every other frame.
    const bool automatic = ammo && ammo->fireMode() == qn_GameTexts::FireTypeAuto;
    const bool press = automatic || !fireHeld_;
    in.SetMouseButton(0, press);
    fireHeld_ = press;
  } else {
    fireHeld_ = false;
  }
}

}  // namespace Kelt

#pragma once
// A simulated player at the keyboard and mouse of one device. It sees what a
// player sees (its character and camera, the others' characters as its own
// device shows them, the map, the ammunition panel, the hit marker) and
// answers only with input: the movement axes, the mouse, the fire button and
// keys. It routes on the navigation mesh towards the nearest enemy, turns
// the camera onto it in a closed loop, fires when on target, reloads,
// switches to the next weapon when one runs dry and now and then throws a
// grenade. In an objective mode it plays the objective (objectives.h)
// unless an enemy is close: it holds the plant/defuse key where the HUD
// offers it. Every choice draws on the device's seeded random.

#include "objectives.h"

#include "core/enums.h"
#include "platform/engine/input.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

#include <functional>
#include <map>
#include <vector>

namespace Kelt {

class Device;
class Transform;

class Autopilot {
 public:
  struct Tuning {
    float engageRange = 45.f;    // metres within which a visible enemy is fought
    float closeRange = 10.f;     // metres below which it stops closing in
    float aimGain = 0.35f;       // part of the aim error taken out per frame
    float maxTurn = 25.f;        // degrees per frame
    float aimErrorMetres = 0.6f; // first aim error, shrinking while on one target
    float grenadeChance = 0.08f; // per engagement, between 8 and 25 m
  };

  // What it has done, counted as a player would from the screen.
  struct Counters {
    int shots = 0;  // rounds that left the magazine
    int hits = 0;   // hit markers
  };
  // The same per weapon in hand (catalogue id).
  using WeaponCounters = std::map<int, Counters>;

  Autopilot(Device& device, GameMode mode);
  Autopilot(Device& device, GameMode mode, const Tuning& tuning);
  ~Autopilot();
  Autopilot(const Autopilot&) = delete;
  Autopilot& operator=(const Autopilot&) = delete;

  // Told of the rounds that left the magazine since the last frame, with
  // where the camera looked (eye and the first thing on its line).
  std::function<void(const Vector3& from, const Vector3& to, int rounds)> onShot;

  const Counters& counters() const { return counters_; }
  const WeaponCounters& weaponCounters() const { return weapons_; }

 private:
  void Drive(InputState& in, uint64_t frame, double time);
  Transform* PickTarget(const Vector3& eye, Transform& self, bool& visible);
  void Route(const Vector3& from, const Vector3& to, double time);
  Vector3 NextCorner(const Vector3& at);
  int Count();  // rounds fired since the last frame

  Device* device_;
  GameMode mode_;
  bool ffa_;
  Tuning tuning_;
  Counters counters_;
  WeaponCounters weapons_;
  // Routing.
  std::vector<Vector3> path_;
  size_t corner_ = 0;
  double nextRoute_ = 0.0;
  Vector3 routeGoal_{0.f};
  // Unsticking.
  Vector3 lastPos_{0.f};
  double lastMoveCheck_ = 0.0;
  double unstickUntil_ = 0.0;
  float unstickSide_ = 1.f;
  // Fighting.
  Ref<Transform> target_;
  Vector3 aimError_{0.f};
  double strafeUntil_ = 0.0;
  float strafe_ = 0.f;
  bool grenadeDecided_ = false;
  bool fireHeld_ = false;
  // What the ammunition panel showed last frame.
  int lastSlot_ = -1;
  int lastMagazine_ = -1;
  int lastHits_ = 0;
  ObjectivePlay objectives_;
};

}  // namespace Kelt

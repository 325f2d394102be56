#pragma once
// Writes down a match as it is played, for kelt-match --replay: ten times a
// second the live actors' poses, and in between their shots, the deaths and
// the team score changes.

#include "replay_file.h"

#include "platform/engine/math.h"

#include <optional>
#include <string>
#include <vector>

namespace Kelt {

class Scene;

class ReplayRecorder {
 public:
  static constexpr double kTickSeconds = 0.1;

  ReplayRecorder(const std::string& map, const std::string& mode, uint64_t seed, std::vector<std::string> actorNames);

  // The walkable area, from the map's navigation mesh.
  void RecordArea(Scene& scene);
  // Whether `now` (seconds since the recording began) starts a new tick.
  bool TickDue(double now) const { return now + 1e-9 >= (tick_ + 1) * kTickSeconds; }
  // Starts the next tick; then Pose for each live actor.
  void BeginTick();
  void Pose(int actor, const Vector3& position, float yawDegrees);
  // The index of an actor by name; one not seen yet (a bot) is added.
  int Actor(const std::string& name);
  void Shot(int actor, const Vector3& from, const Vector3& to, int rounds);
  // By name, as the kill feed names them.
  void Death(const std::string& victim, const std::string& killer, const std::string& weapon, bool headShot);
  void Score(int team1, int team2);
  // The actors' teams and colours as they ended, and the outcome; the
  // replay's actors are in the order of `actors`.
  Replay Finish(const std::vector<ReplayActor>& actors, const std::string& winner, int team1, int team2);

 private:
  int Index(const std::string& name) const;
  ReplayTick& Current();

  Replay replay_;
  std::vector<std::string> names_;
  std::vector<std::optional<ReplayPose>> last_;  // each actor's last pose
  int tick_ = 0;
  int score1_ = 0, score2_ = 0;
};

}  // namespace Kelt

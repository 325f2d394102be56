/*
 * Turns what is reported during a match into a compact replay in whole centimetres and degrees. A
 * counter names the current tick and whatever is reported next is filed under it, so a tick has to
 * be begun before its poses are given. Actors are indices into a name list that grows when a new
 * name turns up. The last step renumbers those indices to the order of the final results.
 */
#include "replay_recorder.h"

#include "platform/physics/navigation.h"

#include <cmath>

namespace Kelt {

namespace {
int Cm(float metres) { return static_cast<int>(std::lround(metres * 100.f)); }
}  // namespace

// last_ takes its size from names_, not from the moved-from argument; this works because names_ is
// declared before last_.
ReplayRecorder::ReplayRecorder(const std::string& map, const std::string& mode, uint64_t seed,
                               std::vector<std::string> actorNames)
    : names_(std::move(actorNames)), last_(names_.size()) {
  replay_.map = map;
  replay_.mode = mode;
  replay_.seed = seed;
  replay_.tickSeconds = kTickSeconds;
}

void ReplayRecorder::RecordArea(Scene& scene) {
  for (const std::vector<Vector3>& poly : NavMeshSurface::Of(scene).Polygons()) {
    std::vector<int>& out = replay_.area.emplace_back();
    // Corners are stored flat as x, z pairs without height: a triangle gives six numbers.
    for (const Vector3& c : poly) out.insert(out.end(), {Cm(c.x), Cm(c.z)});
  }
}

int ReplayRecorder::Index(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

ReplayTick& ReplayRecorder::Current() {
  // An entry is made at the first event of a tick, so a quiet tick leaves a gap in the numbering.
  if (replay_.ticks.empty() || replay_.ticks.back().tick != tick_) {
    replay_.ticks.emplace_back();
    replay_.ticks.back().tick = tick_;
  }
  return replay_.ticks.back();
}

void ReplayRecorder::BeginTick() { ++tick_; }

int ReplayRecorder::Actor(const std::string& name) {
  if (const int i = Index(name); i >= 0) return i;
  names_.push_back(name);
  last_.emplace_back();
  return static_cast<int>(names_.size()) - 1;
}

void ReplayRecorder::Pose(int actor, const Vector3& position, float yawDegrees) {
  ReplayPose p{actor, Cm(position.x), Cm(position.z), static_cast<int>(std::lround(yawDegrees))};
  // Compared after rounding and against the last written pose, so a slow drift is still recorded
  // once it adds up to a centimetre.
  auto& last = last_[static_cast<size_t>(actor)];
  // A pose that did not change is not written again.
  if (last && last->x == p.x && last->z == p.z && last->yaw == p.yaw) return;
  last = p;
  Current().poses.push_back(p);
}

void ReplayRecorder::Shot(int actor, const Vector3& from, const Vector3& to, int rounds) {
  Current().shots.push_back({actor, Cm(from.x), Cm(from.z), Cm(to.x), Cm(to.z), rounds});
}

void ReplayRecorder::Death(const std::string& victim, const std::string& killer, const std::string& weapon,
                           bool headShot) {
  if (victim.empty()) return;
  const int v = Actor(victim);
  const int k = killer.empty() ? -1 : Actor(killer);
  // Bound only after both Actor calls, since adding a name can reallocate last_.
  const auto& at = last_[static_cast<size_t>(v)];
  Current().deaths.push_back({v, k, at ? at->x : 0, at ? at->z : 0, headShot, weapon});
  // The next life starts with a full pose.
  last_[static_cast<size_t>(v)].reset();
}

void ReplayRecorder::Score(int team1, int team2) {
  // Both start at 0, so an opening 0-0 is not written.
  if (team1 == score1_ && team2 == score2_) return;
  score1_ = team1, score2_ = team2;
  ReplayTick& t = Current();
  t.scoreChanged = true;
  t.score1 = team1;
  t.score2 = team2;
}

Replay ReplayRecorder::Finish(const std::vector<ReplayActor>& actors, const std::string& winner, int team1, int team2) {
  Replay out = replay_;
  // Recorded indices to the order of `actors`; one missing there (a bot that
  // gave its place to a player) is added.
  out.actors = actors;
  // With names A, B, Bot and final actors B, A this becomes 1, 0, 2, Bot being appended.
  std::vector<int> to(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) {
    size_t j = 0;
    while (j < out.actors.size() && out.actors[j].name != names_[i]) ++j;
    if (j == out.actors.size()) out.actors.push_back({names_[i], "", "#808080", true});  // a bot that left
    to[i] = static_cast<int>(j);
  }
  auto map = [&](int& index) {
    // A death without a killer keeps its -1.
    if (index >= 0) index = to[static_cast<size_t>(index)];
  };
  for (ReplayTick& t : out.ticks) {
    for (ReplayPose& p : t.poses) map(p.actor);
    for (ReplayShot& sh : t.shots) map(sh.actor);
    for (ReplayDeath& d : t.deaths) map(d.victim), map(d.killer);
  }
  out.winner = winner;
  out.score1 = team1;
  out.score2 = team2;
  return out;
}

}  // namespace Kelt

/*
 * Turns map markers into cover points and picks one when a bot asks. BuildFromMap creates the
 * points and links neighbours; the points enter AllCovers as they wake. The GetCloseCover calls
 * search that list through Nearest, then pass the result to CheckCoverUsage, which spreads bots
 * out by sending a repeat request to a neighbour. GetCoverOnRadius picks at random and neither
 * reads nor sets the time of use.
 */
#include "bots/qn_AICovertPointManager.h"

#include "bots/qn_AICoverPoint.h"
#include "platform/engine/device.h"
#include "platform/engine/random.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"
#include "platform/physics/map.h"

#include <algorithm>
#include <utility>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AICovertPointManager);

std::vector<Ref<qn_AICoverPoint>>& qn_AICovertPointManager::AllCovers() {
  static DeviceStatic<std::vector<Ref<qn_AICoverPoint>>> covers;
  return *covers;
}

qn_AICovertPointManager* qn_AICovertPointManager::Instance() { return FindInstance<qn_AICovertPointManager>(); }

void qn_AICovertPointManager::Awake() { BuildFromMap(); }
// A second chance for a map that was not ready in Awake; after a successful build the call returns
// at once.
void qn_AICovertPointManager::Start() { BuildFromMap(); }

void qn_AICovertPointManager::OnDestroy() { AllCovers().clear(); }

void qn_AICovertPointManager::BuildFromMap() {
  if (built_) return;
  MapSystem& map = MapSystem::Of(gameObject().scene());
  map.EnsureLoaded();
  const MapData* data = map.data();
  GameObject* root = map.root();
  if (!data || !root) return;
  // Set only once both the data and the root exist, so an attempt that came too early can be
  // repeated.
  built_ = true;
  std::vector<qn_AICoverPoint*> made;
  for (const MapPlace* place : data->PlacesOf("botCover")) {
    Transform* marker = root->transform().Find("Places/botCover/" + place->name);
    if (!marker) continue;
    qn_AICoverPoint* cover = marker->gameObject().GetComponent<qn_AICoverPoint>();
    if (!cover) {
      cover = &marker->gameObject().AddComponent<qn_AICoverPoint>();
      // The lookup by key needs a JSON object, hence the test before it; a place without one gives
      // a standing cover.
      cover->Crouch = place->data.is_object() && place->data.value("crouch", false);
    }
    made.push_back(cover);
  }
  // Neighbours: the nearest covers within the radius, nearest first.
  std::vector<std::pair<float, qn_AICoverPoint*>> near;
  for (qn_AICoverPoint* c : made) {
    near.clear();
    for (qn_AICoverPoint* o : made) {
      if (o == c) continue;
      const float d = Vec3::Distance(c->transform().position(), o->transform().position());
      if (d <= NeighbourRadius) near.emplace_back(d, o);
    }
    // With others at 4, 9, 12 and 14 metres and MaxNeighbours 3, the one at 14 is left out. Links
    // can therefore be one-way: that cover may still list this one.
    std::sort(near.begin(), near.end(), [](auto& a, auto& b) { return a.first < b.first; });
    c->NeighbordPoints.clear();
    for (size_t i = 0; i < near.size() && static_cast<int>(i) < MaxNeighbours; ++i)
      c->NeighbordPoints.emplace_back(near[i].second);
  }
}

qn_AICoverPoint* qn_AICovertPointManager::Nearest(const Vector3& from, float maxDistance,
                                                   const qn_AICoverPoint* exclude) {
  qn_AICoverPoint* best = nullptr;
  float bestDistance = maxDistance;
  for (const Ref<qn_AICoverPoint>& r : AllCovers()) {
    qn_AICoverPoint* c = r.get();
    if (!c || c == exclude) continue;
    const float d = Vec3::Distance(from, c->transform().position());
    // Strictly less, so a cover exactly at maxDistance is not taken, and of two equally near
    // covers the earlier in the list wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

qn_AICoverPoint* qn_AICovertPointManager::GetCloseCover(const Transform& target) {
  return CheckCoverUsage(Nearest(target.position(), MaxDistance, nullptr));
}

qn_AICoverPoint* qn_AICovertPointManager::GetCloseCover(const Transform& target, const qn_AICoverPoint* exclude) {
  return CheckCoverUsage(Nearest(target.position(), MaxDistance, exclude));
}

qn_AICoverPoint* qn_AICovertPointManager::GetCloseCoverForced(const Transform& target) {
  return CheckCoverUsage(Nearest(target.position(), 100000.f, nullptr));
}

qn_AICoverPoint* qn_AICovertPointManager::GetCoverOnRadius(const Transform& target, float radius) {
  auto& all = AllCovers();
  // Both loops below dereference the entries without a test, so dead ones have to go first.
  std::erase_if(all, [](const Ref<qn_AICoverPoint>& c) { return !c; });
  if (all.empty()) return nullptr;
  const Vector3 from = target.position();
  // Two passes instead of a scratch list: count, then pick the k-th.
  int inside = 0;
  for (auto& c : all)
    if (Vec3::Distance(from, c->transform().position()) <= radius) ++inside;
  if (inside == 0) return all[static_cast<size_t>(Random::Range(0, static_cast<int>(all.size())))].get();
  int k = Random::Range(0, inside);
  // The counter drops only for covers in range, as the distance is tested first. With k = 1 the
  // first such cover lowers it to 0 and the second is returned.
  for (auto& c : all)
    if (Vec3::Distance(from, c->transform().position()) <= radius && k-- == 0) return c.get();
  return nullptr;
}

qn_AICoverPoint* qn_AICovertPointManager::CheckCoverUsage(qn_AICoverPoint* cover) {
  if (!cover) return nullptr;
  const float now = static_cast<float>(Time::time());
  // With UsageTime 10, a cover handed out at 100 sends a request at 107 to a neighbour, but is
  // given again at 111. The starting value of -1000 lets an unused cover pass from time 0.
  if (now - cover->lastUseTime <= UsageTime) {
    std::erase_if(cover->NeighbordPoints, [](const Ref<qn_AICoverPoint>& c) { return !c; });
    // Without a living neighbour the same cover is handed out again.
    if (!cover->NeighbordPoints.empty())
      cover = cover->NeighbordPoints[static_cast<size_t>(Random::Range(0, static_cast<int>(cover->NeighbordPoints.size())))]
                  .get();
  }
  // The stamp goes on the cover actually returned. After a switch to a neighbour, the first cover
  // keeps its old stamp and its time runs out as before.
  cover->lastUseTime = now;
  return cover;
}

}  // namespace Kelt

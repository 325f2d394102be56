#pragma once
// The registry of cover points bots take (one per match scene, on the bot
// manager's object). It builds a cover point on every "botCover" marker of
// the scene's map ("crouch" from the place) and links each to its nearest
// covers as neighbours.

#include "platform/engine/component.h"
#include "platform/engine/object.h"

#include <vector>

namespace Kelt {

class qn_AICoverPoint;

class qn_AICovertPointManager : public Component {
 public:
  float MaxDistance = 50.f;     // metres: farthest cover GetCloseCover hands out
  float UsageTime = 10.f;       // seconds a handed-out cover counts as used
  bool ShowGizmos = true;       // editor drawing only
  float NeighbourRadius = 15.f; // metres: covers this near become neighbours
  int MaxNeighbours = 3;
  KELT_FIELDS(qn_AICovertPointManager, MaxDistance, UsageTime, ShowGizmos, NeighbourRadius, MaxNeighbours)

  // Every cover point of the current device's scene (cleared when the registry goes).
  static std::vector<Ref<qn_AICoverPoint>>& AllCovers();
  static qn_AICovertPointManager* Instance();

  qn_AICoverPoint* GetCloseCover(const Transform& target);
  qn_AICoverPoint* GetCloseCover(const Transform& target, const qn_AICoverPoint* exclude);
  qn_AICoverPoint* GetCloseCoverForced(const Transform& target);
  // A random cover within `radius`; without one, a random cover of the
  // whole list (no usage check). None only when the scene has no cover.
  qn_AICoverPoint* GetCoverOnRadius(const Transform& target, float radius);
  qn_AICoverPoint* CheckCoverUsage(qn_AICoverPoint* cover);

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

  // Builds the covers on the map's markers (once; Start calls it).
  void BuildFromMap();

 private:
  qn_AICoverPoint* Nearest(const Vector3& from, float maxDistance, const qn_AICoverPoint* exclude);
  bool built_ = false;
};

}  // namespace Kelt

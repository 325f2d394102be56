#pragma once
// A ladder: three points (0 the foot, 1 the middle, 2 the top landing) and
// two triggers, "BottomTrigger" and "TopTrigger". The movement controller
// that enters a trigger picks the point to glide to; a ladder just left at
// the top or by a jump is out of use for 1.5 s. The ladder's forward
// points up the rungs (the climbing direction).

#include "core/network_helper.h"
#include "platform/engine/scene.h"
#include "platform/physics/physics.h"

#include <vector>

namespace Kelt {

class qn_Ladder : public Component {
 public:
  std::vector<SceneRef<Transform>> Points;  // 0 bottom, 1 middle, 2 top
  SceneRef<Collider> TopCollider;
  SceneRef<Collider> BottomCollider;
  KELT_FIELDS(qn_Ladder, Points, TopCollider, BottomCollider)

  static constexpr std::string_view kBottomTrigger = "BottomTrigger";
  static constexpr std::string_view kTopTrigger = "TopTrigger";
  static constexpr float kReuseDelay = 1.5f;  // seconds

  int CurrentPoint = 0;
  double LastTime = -kReuseDelay;  // time it was last left at the top or by a jump

  bool HasPending() const { return hasPending_; }
  void SetPending(bool pending) { hasPending_ = pending; }
  Transform* InsertionPoint() const { return insertion_.get(); }
  void SetInsertionPoint(Transform* t) { insertion_ = t; }
  bool CanUse() const;
  // The point being glided to, or null.
  Transform* PendingPoint() const;

  void ToBottom();
  void ToMiddle();
  void SetToTop();
  void JumpOut();

  // The ladder a trigger collider belongs to, when it is one of its two triggers.
  static qn_Ladder* OfTrigger(const Collider& trigger, bool* isTop);

  void Start() override;

 private:
  void Select(int point);
  Ref<Transform> insertion_;
  bool hasPending_ = false;
};

}  // namespace Kelt

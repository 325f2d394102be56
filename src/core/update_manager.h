#pragma once
// The scene's update dispatcher: one engine callback per scene calls the
// frame, physics-step, after-frame and slow hooks (SlowUpdateTime apart) of
// every registered component, in registration order.
//
// Iteration while hooks change the lists: components added during a pass
// go last and are called in that same pass; a component removed (or
// disabled) during a pass is not called after its removal, and removing it
// never makes another component miss its call. Only enabled components are
// called. The per-frame path allocates nothing.

#include "platform/engine/component.h"

#include <cstdint>
#include <vector>

namespace Kelt {

class qn_UpdatableBehaviour;

class qn_UpdateManager : public Component {
 public:
  float SlowUpdateTime = 0.5f;  // seconds between slow ticks
  KELT_FIELDS(qn_UpdateManager, SlowUpdateTime)

  bool Initializate = false;  // set when the dispatcher starts
  double lastSlowCall = 0.0;  // engine time of the last slow tick

  // The dispatcher of the current scene, or null.
  static qn_UpdateManager* Instance();

  // Lists the behaviour for each hook its class overrides, in the order
  // frame, physics, slow, late. False (nothing held) without a dispatcher.
  static bool AddItem(qn_UpdatableBehaviour* behaviour);
  // Takes the behaviour off every list of the dispatcher holding it.
  static void RemoveSpecificItem(qn_UpdatableBehaviour* behaviour);
  static void RemoveSpecificItemAndDestroyIt(qn_UpdatableBehaviour* behaviour);

  int regularUpdateArrayCount() const { return regular_.count; }
  int fixedUpdateArrayCount() const { return fixed_.count; }
  int lateUpdateArrayCount() const { return late_.count; }
  int slowUpdateArrayCount() const { return slow_.count; }
  // The listed components of one list, in order (copies; tests and tools).
  std::vector<qn_UpdatableBehaviour*> regularArray() const { return Listed(regular_); }
  std::vector<qn_UpdatableBehaviour*> fixedArray() const { return Listed(fixed_); }
  std::vector<qn_UpdatableBehaviour*> lateArray() const { return Listed(late_); }
  std::vector<qn_UpdatableBehaviour*> slowArray() const { return Listed(slow_); }

  void Start() override;
  void Update() override;
  void FixedUpdate() override;
  void LateUpdate() override;
  void OnDestroy() override;
  ~qn_UpdateManager() override;

 private:
  enum HookIndex { kRegular = 0, kFixed = 1, kSlow = 2, kLate = 3 };
  struct HookArray {
    explicit HookArray(HookIndex h) : hook(h) {}
    std::vector<qn_UpdatableBehaviour*> items;  // null: removed while a pass ran
    int count = 0;
    int passes = 0;  // passes running over this list (nesting)
    bool holes = false;
    HookIndex hook = kRegular;
    // The outermost running pass and the index it is calling: whoever is
    // removed at or before it has had that pass's call.
    uint64_t pass = 0;
    size_t cursor = 0;
  };
  friend class qn_UpdatableBehaviour;
  bool Add(qn_UpdatableBehaviour& b);
  void Remove(qn_UpdatableBehaviour& b);
  template <void (qn_UpdatableBehaviour::*Hook)()>
  void Run(HookArray& a);
  template <void (qn_UpdatableBehaviour::*Hook)(), bool Nested>
  static void RunPass(HookArray& a, uint64_t pass);
  static void RemoveFrom(HookArray& a, qn_UpdatableBehaviour& b);
  static void Compact(HookArray& a);
  static std::vector<qn_UpdatableBehaviour*> Listed(const HookArray& a);
  void Clear();

  HookArray regular_{kRegular}, fixed_{kFixed}, slow_{kSlow}, late_{kLate};
};

}  // namespace Kelt

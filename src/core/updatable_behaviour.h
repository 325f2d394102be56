#pragma once
// Components driven by the scene's update dispatcher instead of the
// engine's per-component callbacks.
//
//   class qn_Spinner : public qn_UpdatableBehaviour {
//    public:
//     KELT_UPDATE_HOOKS(qn_Spinner)   // required in every concrete class
//     void OnUpdate() override { ... }
//   };
//
// KELT_UPDATE_HOOKS tells the dispatcher which of the four hooks the class
// overrides; the dispatcher lists a component only for those. A subclass
// that overrides Awake, OnEnable, OnDisable or OnDestroy calls the base
// operation first.

#include "core/network_helper.h"
#include "platform/engine/object.h"

#include <cstdint>
#include <type_traits>
#include <typeinfo>

namespace Kelt {

class qn_UpdateManager;

enum UpdateHookBits : uint32_t { kOnUpdate = 1, kOnFixedUpdate = 2, kOnSlowUpdate = 4, kOnLateUpdate = 8 };
inline constexpr uint32_t kAllUpdateHooks = kOnUpdate | kOnFixedUpdate | kOnSlowUpdate | kOnLateUpdate;

class qn_UpdatableBehaviour : public qn_NetworkHelper {
 public:
  bool isRegister = false;  // currently held by a dispatcher

  ~qn_UpdatableBehaviour() override;

  // Lifecycle: register when created or enabled, unregister when disabled
  // or destroyed. A component created disabled is registered on enabling.
  void Awake() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnEnable() override;

  virtual void OnUpdate() {}
  virtual void OnFixedUpdate() {}
  virtual void OnLateUpdate() {}
  virtual void OnSlowUpdate() {}

  // Filled in by KELT_UPDATE_HOOKS.
  virtual uint32_t UpdateHookMask() const = 0;
  virtual const std::type_info& UpdateHookType() const = 0;

 private:
  friend class qn_UpdateManager;
  qn_UpdateManager* manager_ = nullptr;  // the dispatcher holding it (it clears this when it goes)
  // Per hook: the dispatcher pass known to have called it (kept at removals
  // during a pass, not at every call), or the complement of one that skipped it.
  uint64_t lastPass_[4] = {0, 0, 0, 0};
};

template <class T>
constexpr uint32_t UpdateHookMaskOf() {
  uint32_t m = 0;
  if constexpr (!std::is_same_v<decltype(&T::OnUpdate), void (qn_UpdatableBehaviour::*)()>) m |= kOnUpdate;
  if constexpr (!std::is_same_v<decltype(&T::OnFixedUpdate), void (qn_UpdatableBehaviour::*)()>) m |= kOnFixedUpdate;
  if constexpr (!std::is_same_v<decltype(&T::OnSlowUpdate), void (qn_UpdatableBehaviour::*)()>) m |= kOnSlowUpdate;
  if constexpr (!std::is_same_v<decltype(&T::OnLateUpdate), void (qn_UpdatableBehaviour::*)()>) m |= kOnLateUpdate;
  return m;
}

}  // namespace Kelt

#define KELT_UPDATE_HOOKS(Type)                                                                        \
  uint32_t UpdateHookMask() const override { return ::Kelt::UpdateHookMaskOf<Type>(); }                \
  const std::type_info& UpdateHookType() const override { return typeid(Type); }

#include "core/update_manager.h"

#include "core/updatable_behaviour.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_UpdateManager);

namespace {
// Pass numbers are unique across every dispatcher of the process: a
// component that moves to another scene's dispatcher must never find its
// old pass number taken for "already called in this pass".
std::atomic<uint64_t> nextPass{0};

// A component's mark for one hook is the latest pass that called it, or the
// complement of the pass that skipped it while it was disabled.
void MarkCalled(uint64_t& mark, uint64_t pass) {
  if (mark == ~pass) return;
  if ((mark >> 63) != 0 || mark < pass) mark = pass;
}
}  // namespace

qn_UpdateManager* qn_UpdateManager::Instance() {
  if (!Device::CurrentOrNull()) return nullptr;
  return FindInstance<qn_UpdateManager>();
}

bool qn_UpdateManager::AddItem(qn_UpdatableBehaviour* behaviour) {
  if (!behaviour) return false;
  if (behaviour->manager_) return true;  // already held
  qn_UpdateManager* m = Instance();
  return m && m->Add(*behaviour);
}

void qn_UpdateManager::RemoveSpecificItem(qn_UpdatableBehaviour* behaviour) {
  // The dispatcher that took it, which after a scene change is not
  // necessarily the current scene's.
  if (behaviour && behaviour->manager_) behaviour->manager_->Remove(*behaviour);
}

void qn_UpdateManager::RemoveSpecificItemAndDestroyIt(qn_UpdatableBehaviour* behaviour) {
  if (!behaviour) return;
  RemoveSpecificItem(behaviour);
  behaviour->isRegister = false;
  Kelt::Destroy(&behaviour->gameObject());
}

bool qn_UpdateManager::Add(qn_UpdatableBehaviour& b) {
  uint32_t mask = b.UpdateHookMask();
  if (typeid(b) != b.UpdateHookType()) {
    // The concrete class did not declare its hooks: list it everywhere so no
    // hook it overrides is missed (the base hooks do nothing).
    Debug::LogError(std::string("qn_UpdateManager: ") + typeid(b).name() +
                    " does not declare its update hooks (KELT_UPDATE_HOOKS); it is listed for all four.");
    mask = kAllUpdateHooks;
  }
  b.manager_ = this;
  auto push = [&](HookArray& a) {
    a.items.push_back(&b);
    ++a.count;
  };
  if (mask & kOnUpdate) push(regular_);
  if (mask & kOnFixedUpdate) push(fixed_);
  if (mask & kOnSlowUpdate) push(slow_);
  if (mask & kOnLateUpdate) push(late_);
  return true;
}

void qn_UpdateManager::RemoveFrom(HookArray& a, qn_UpdatableBehaviour& b) {
  auto it = std::find(a.items.begin(), a.items.end(), &b);
  if (it == a.items.end()) return;
  --a.count;
  if (a.passes > 0) {
    // Keep every other entry at its index so the running pass calls each
    // remaining component exactly once.
    if (static_cast<size_t>(it - a.items.begin()) <= a.cursor) MarkCalled(b.lastPass_[a.hook], a.pass);
    *it = nullptr;
    a.holes = true;
  } else {
    a.items.erase(it);  // order of the rest unchanged
  }
}

void qn_UpdateManager::Remove(qn_UpdatableBehaviour& b) {
  RemoveFrom(regular_, b);
  RemoveFrom(fixed_, b);
  RemoveFrom(slow_, b);
  RemoveFrom(late_, b);
  b.manager_ = nullptr;
}

void qn_UpdateManager::Compact(HookArray& a) {
  if (a.passes > 0 || !a.holes) return;
  a.items.erase(std::remove(a.items.begin(), a.items.end(), nullptr), a.items.end());
  a.holes = false;
}

std::vector<qn_UpdatableBehaviour*> qn_UpdateManager::Listed(const HookArray& a) {
  std::vector<qn_UpdatableBehaviour*> out;
  for (auto* b : a.items)
    if (b) out.push_back(b);
  return out;
}

template <void (qn_UpdatableBehaviour::*Hook)(), bool Nested>
void qn_UpdateManager::RunPass(HookArray& a, uint64_t pass) {
  const HookIndex hook = a.hook;
  auto visit = [&](size_t i, bool added) {
    qn_UpdatableBehaviour* b = a.items[i];
    if (!b) return;
    if (!b->enabled()) {
      if (!Nested) b->lastPass_[hook] = ~pass;  // skipped: a removal must not mark it as called
      return;
    }
    if (added && b->lastPass_[hook] == pass) return;
    if (Nested)
      b->lastPass_[hook] = pass;
    else
      a.cursor = i;
    (b->*Hook)();
  };
  // Entries present at the start are not yet called in this pass (removals
  // keep the indices, additions go last); only the additions may be
  // components that had their call, were removed and came back. The list
  // may grow during the pass: its storage is read again after each call.
  const size_t initial = a.items.size();
  size_t i = 0;
  for (; i < initial; ++i) visit(i, false);
  for (; i < a.items.size(); ++i) visit(i, true);
}

template <void (qn_UpdatableBehaviour::*Hook)()>
void qn_UpdateManager::Run(HookArray& a) {
  const uint64_t pass = nextPass.fetch_add(1, std::memory_order_relaxed) + 1;
  // The outermost pass writes nothing into the components it calls: a
  // removal at or before its cursor marks the component instead. A pass
  // nested in another (a hook running the dispatcher) marks each call.
  if (a.passes++ > 0) {
    RunPass<Hook, true>(a, pass);
  } else {
    a.pass = pass;
    a.cursor = 0;
    RunPass<Hook, false>(a, pass);
  }
  --a.passes;
  Compact(a);
}

void qn_UpdateManager::Start() { Initializate = true; }

void qn_UpdateManager::Update() {
  if (!Initializate) return;
  if (slow_.count != 0) {
    double now = Time::time();
    if (now - lastSlowCall >= SlowUpdateTime) {
      lastSlowCall = now;
      Run<&qn_UpdatableBehaviour::OnSlowUpdate>(slow_);
    }
  }
  Run<&qn_UpdatableBehaviour::OnUpdate>(regular_);
}

void qn_UpdateManager::FixedUpdate() {
  if (Initializate) Run<&qn_UpdatableBehaviour::OnFixedUpdate>(fixed_);
}

void qn_UpdateManager::LateUpdate() {
  if (Initializate) Run<&qn_UpdatableBehaviour::OnLateUpdate>(late_);
}

void qn_UpdateManager::Clear() {
  for (HookArray* a : {&regular_, &fixed_, &slow_, &late_})
    for (auto* b : a->items)
      if (b) {
        b->manager_ = nullptr;
        b->isRegister = false;
      }
  for (HookArray* a : {&regular_, &fixed_, &slow_, &late_}) *a = HookArray(a->hook);
}

void qn_UpdateManager::OnDestroy() { Clear(); }
qn_UpdateManager::~qn_UpdateManager() { Clear(); }

// --- qn_UpdatableBehaviour ---

qn_UpdatableBehaviour::~qn_UpdatableBehaviour() {
  // Normally gone already (disable and destroy unregister); this keeps the
  // dispatcher from ever holding a freed component.
  if (manager_) manager_->Remove(*this);
}

void qn_UpdatableBehaviour::Awake() {
  if (!isRegister && enabled()) isRegister = qn_UpdateManager::AddItem(this);
}

void qn_UpdatableBehaviour::OnEnable() {
  if (!isRegister) isRegister = qn_UpdateManager::AddItem(this);
}

void qn_UpdatableBehaviour::OnDisable() {
  if (isRegister) {
    qn_UpdateManager::RemoveSpecificItem(this);
    isRegister = false;
  }
}

void qn_UpdatableBehaviour::OnDestroy() {
  if (isRegister) {
    qn_UpdateManager::RemoveSpecificItem(this);
    isRegister = false;
  }
}

}  // namespace Kelt

/*
 * Carries out enabling and disabling, coroutines, calls scheduled by name, and the type registry
 * and child search behind component lookups. Routines and scheduled calls sit in lists on the
 * device, tagged with their host component, and the stop and cancel methods find them by comparing
 * that host. A routine runs at once up to its first wait; each wait then records in the routine's
 * promise what it is waiting for, and RoutineResume carries it on from there.
 */
#include "platform/engine/component.h"

#include "platform/engine/device.h"
#include "platform/engine/lifecycle.h"
#include "platform/engine/log.h"
#include "platform/engine/routine_state.h"
#include "platform/engine/scene.h"

#include <algorithm>

namespace Kelt {

Component::~Component() = default;

// The flag changes even on an inactive or pending object, but the hooks run here only when the
// object is active and set up. A component that was disabled until now gets its Awake on the first
// enabling.
void Component::SetEnabled(bool e) {
  if (e == enabled_ || !IsAlive()) return;
  enabled_ = e;
  if (!owner_->activeInHierarchy() || Lifecycle::IsPending(*owner_)) return;
  if (e) {
    if (!awoken_) {
      // Set before the call, so an Awake that switches the component off and on again does not run
      // a second time.
      awoken_ = true;
      Awake();
    }
    // Awake may have destroyed or disabled this component, so both are checked again.
    if (IsAlive() && enabled_) Lifecycle::EnableComponent(*this);
  } else {
    Lifecycle::DisableComponent(*this);
  }
}

bool Component::isActiveAndEnabled() const { return IsAlive() && enabled_ && owner_->activeInHierarchy(); }

// ---- Routines ------------------------------------------------------------------

void RoutineResume(RoutineState& r) {
  if (r.done || !r.handle) return;
  // Marks the frame as executing. A RoutineStop from inside the routine then only sets
  // `cancelled`, because destroying a coroutine that is not suspended is undefined behaviour.
  r.running = true;
  r.handle.resume();
  r.running = false;
  auto& p = r.handle.promise();
  if (p.error) {
    try {
      // An exception is logged and ends this routine alone; it does not reach the caller of
      // RoutineResume.
      std::rethrow_exception(p.error);
    } catch (const std::exception& e) {
      Debug::LogError("Routine '" + r.name + "' failed: " + e.what());
    } catch (...) {
      Debug::LogError("Routine '" + r.name + "' failed");
    }
  }
  // A routine that was stopped while running is destroyed here, once it has reached its next wait
  // or its end.
  if (r.handle.done() || r.cancelled || p.error) {
    r.handle.destroy();
    r.handle = {};
    r.done = true;
  }
}

void RoutineStop(RoutineState& r) {
  if (r.done) return;
  if (r.running) {
    r.cancelled = true;
    return;
  }
  // Destroying the suspended frame also destroys its local variables. The state object outlives it
  // with `done` set, so existing handles can still ask whether it is running.
  if (r.handle) r.handle.destroy();
  r.handle = {};
  r.done = true;
}

namespace {
std::shared_ptr<RoutineState> StartOn(Component& host, std::string_view name, Routine r) {
  if (!r.valid()) return nullptr;
  if (!host.IsAlive() || !host.gameObject().activeInHierarchy()) {
    Debug::LogError("Routine '" + std::string(name) + "' could not start: object '" + host.name() + "' is inactive");
    return nullptr;
  }
  auto st = std::make_shared<RoutineState>();
  st->handle = r.release();
  st->handle.promise().state = st.get();
  st->host = &host;
  st->name = std::string(name);
  // Listed before the first resume, so the routine's opening stretch can already be stopped by
  // name. If it never waits, the returned state is already done.
  host.gameObject().device().AddRoutine(st);
  RoutineResume(*st);  // runs synchronously up to its first wait
  return st;
}

// Clears what the previous wait left behind, so callers must store their own predicate, operation
// or child after this call, not before it. The frame and fixed-step counts record when the wait
// began.
void Suspend(Routine::Handle h, WaitKind kind) {
  auto& p = h.promise();
  Device& d = Device::Current();
  p.wait = kind;
  p.suspendFrame = d.time().frameCount;
  p.suspendFixed = d.time().fixedCount;
  p.predicate = nullptr;
  p.op.reset();
  p.child.reset();
}
}  // namespace

RoutineHandle Component::StartCoroutine(std::string_view name, Routine r) {
  return RoutineHandle(StartOn(*this, name, std::move(r)));
}

void Component::StopCoroutine(std::string_view name) {
  for (auto& r : owner_->device().routines())
    if (r->host.raw() == this && r->name == name) RoutineStop(*r);
}

void Component::StopCoroutine(const RoutineHandle& h) {
  // A handle to a routine hosted by another component is ignored.
  if (h.state() && h.state()->host.raw() == this) RoutineStop(*h.state());
}

void Component::StopAllCoroutines() { Lifecycle::StopRoutinesOf(*this); }

bool Routine::ChildAwaiter::await_suspend(Handle parent) {
  RoutineState* ps = parent.promise().state;
  Component* host = ps ? ps->host.get() : nullptr;
  if (!host) return false;
  started = StartOn(*host, {}, std::move(child));
  // Returning false lets the parent continue at once without suspending. That happens when the
  // host is gone, the child could not start, or it finished before its first wait, so such a child
  // costs the parent no frame.
  if (!started || started->done) return false;
  Suspend(parent, WaitKind::Child);
  parent.promise().child = started;
  return true;
}

bool RoutineHandle::running() const { return state_ && !state_->done; }

void RoutineHandle::await_suspend(Routine::Handle h) const {
  Suspend(h, WaitKind::Child);
  h.promise().child = state_;
}

void WaitForSeconds::await_suspend(Routine::Handle h) const {
  Suspend(h, WaitKind::Seconds);
  // The deadline is absolute: at time 12 with 1.5 seconds to wait, `until` is 13.5.
  // WaitForSecondsRealtime does the same sum on the unscaled clock, so the two must be compared
  // with different clocks.
  h.promise().until = Device::Current().time().time + seconds;
}
void WaitForSecondsRealtime::await_suspend(Routine::Handle h) const {
  Suspend(h, WaitKind::Realtime);
  h.promise().until = Device::Current().time().unscaledTime + seconds;
}
void NextFrame::await_suspend(Routine::Handle h) const { Suspend(h, WaitKind::NextFrame); }
void WaitForEndOfFrame::await_suspend(Routine::Handle h) const { Suspend(h, WaitKind::EndOfFrame); }
void WaitForFixedUpdate::await_suspend(Routine::Handle h) const { Suspend(h, WaitKind::FixedUpdate); }
void WaitUntil::await_suspend(Routine::Handle h) {
  Suspend(h, WaitKind::Until);
  h.promise().predicate = std::move(predicate);
}
void WaitWhile::await_suspend(Routine::Handle h) {
  Suspend(h, WaitKind::While);
  h.promise().predicate = std::move(predicate);
}
void detail::SuspendOnAsync(Routine::Handle h, std::shared_ptr<AsyncOperation> op) {
  Suspend(h, WaitKind::Async);
  h.promise().op = std::move(op);
}

// ---- Scheduled calls -------------------------------------------------------------

namespace {
void Schedule(Component& host, std::string_view name, float delay, float rate, bool repeating,
              std::function<void()> fn) {
  Device& d = host.gameObject().device();
  detail::InvokeEntry e;
  e.host = &host;
  e.name = std::string(name);
  // A negative delay counts as zero: at time 10, a delay of -2 is due at 10 and a delay of 0.5 at
  // 10.5.
  e.due = d.time().time + std::max(0.f, delay);
  e.rate = rate;
  e.repeating = repeating;
  e.frame = d.time().frameCount;
  e.fn = std::move(fn);
  d.invokes().push_back(std::move(e));
}
}  // namespace

void Component::Invoke(std::string_view name, float delay, std::function<void()> fn) {
  Schedule(*this, name, delay, 0.f, false, std::move(fn));
}

void Component::InvokeRepeating(std::string_view name, float delay, float rate, std::function<void()> fn) {
  if (rate <= 0.f) {
    Debug::LogError("InvokeRepeating '" + std::string(name) + "': the rate must be above 0");
    return;
  }
  Schedule(*this, name, delay, rate, true, std::move(fn));
}

void Component::CancelInvoke(std::string_view name) {
  // Entries are only flagged, not erased, so a scheduled function can cancel calls without
  // shifting the list under a loop that is walking it. IsInvoking has to skip flagged entries for
  // the same reason.
  for (auto& e : owner_->device().invokes())
    if (e.host.raw() == this && e.name == name) e.cancelled = true;
}

void Component::CancelInvoke() {
  for (auto& e : owner_->device().invokes())
    if (e.host.raw() == this) e.cancelled = true;
}

bool Component::IsInvoking(std::string_view name) const {
  for (auto& e : owner_->device().invokes())
    if (e.host.raw() == this && !e.cancelled && e.name == name) return true;
  return false;
}

bool Component::IsInvoking() const {
  for (auto& e : owner_->device().invokes())
    if (e.host.raw() == this && !e.cancelled) return true;
  return false;
}

// ---- Registry and lookups ------------------------------------------------------------

ComponentRegistry& ComponentRegistry::Instance() {
  // Built on first use, since registrations run during static initialisation, whose order across
  // source files is not fixed.
  static ComponentRegistry r;
  return r;
}

bool ComponentRegistry::AddEntry(Entry e) {
  for (auto& x : entries_)
    if (x.name == e.name) {
      // Registering a name again overwrites the entry in place, so Entry pointers handed out by
      // Find stay valid and show the new contents. The result is true either way; it gives the
      // registration macro a value to initialise its static with.
      x = std::move(e);
      return true;
    }
  entries_.push_back(std::move(e));
  return true;
}

const ComponentRegistry::Entry* ComponentRegistry::Find(std::string_view name) const {
  for (auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

const ComponentRegistry::Entry* ComponentRegistry::Find(const std::type_info& type) const {
  // If one type is registered under several names, the earliest entry wins.
  for (auto& e : entries_)
    if (e.type && *e.type == type) return &e;
  return nullptr;
}

const char* detail::RegisteredName(const std::type_info& type) {
  const ComponentRegistry::Entry* e = ComponentRegistry::Instance().Find(type);
  return e ? e->name.c_str() : type.name();
}

void detail::CollectInChildren(const GameObject& go, bool includeInactive, const std::function<bool(Component&)>& visit) {
  // The starting object is tested with its whole parent chain; below it activeSelf is enough,
  // because the walk enters a child only after its parent has passed.
  if (!go.IsAlive() || (!includeInactive && !go.activeInHierarchy())) return;
  for (auto& c : go.components())
    if (c->IsAlive() && visit(*c)) return;
  struct Walker {
    const std::function<bool(Component&)>& visit;
    bool includeInactive;
    bool Walk(const GameObject& g) {
      // Depth first, parents before children: with children B and D under A, and C under B, the
      // order is A, B, C, D. Skipping a child skips its whole subtree, and a true from `visit`
      // ends the entire search.
      for (Transform* t : g.transform().children()) {
        const GameObject& child = t->gameObject();
        if (!child.IsAlive() || (!includeInactive && !child.activeSelf())) continue;
        for (auto& c : child.components())
          if (c->IsAlive() && visit(*c)) return true;
        if (Walk(child)) return true;
      }
      return false;
    }
  } w{visit, includeInactive};
  w.Walk(go);
}

}  // namespace Kelt

/*
 * Drives one running copy of the game: it builds the device's facilities, advances its clock, runs
 * hooks, services, scene systems, routines and scheduled calls in a fixed order, and tears them
 * down. Tick is the spine and calls the private Run and Resume steps. New hooks, starts and
 * destroys wait in side lists and removed hooks leave null entries until the pass is over, so game
 * code can create, enable or destroy things from inside a hook. A thread-local pointer, set
 * through DeviceScope, tells the Time functions which device they serve.
 */
#include "platform/engine/device.h"

#include "platform/engine/component.h"
#include "platform/engine/input.h"
#include "platform/engine/lifecycle.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/presentation.h"
#include "platform/engine/random.h"
#include "platform/engine/resources.h"
#include "platform/engine/routine_state.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace Kelt {

namespace {
// One pointer per thread, so devices ticking on different threads can each be current at the same
// time.
thread_local Device* t_current = nullptr;
// Shared by the whole process: a slot number names the same DeviceStatic on every device, and each
// device uses it to index its own statics_.
std::atomic<size_t> g_nextSlot{0};

std::string ResolveResourceRoot(const std::string& configured) {
  if (!configured.empty()) return configured;
  std::string found = Resources::DefaultRoot();
  return found.empty() ? std::string("resources") : found;
}
}  // namespace

size_t detail::AllocateStaticSlot() { return g_nextSlot.fetch_add(1); }

namespace {
// A function-local static is built on first use, so static initializers in other files can
// register here whatever order those files are initialised in.
std::vector<std::function<void(Device&)>>& Initializers() {
  static std::vector<std::function<void(Device&)>> v;
  return v;
}
}  // namespace

// Reaches devices constructed after the call, since the constructor walks the list once. Returning
// a value lets a namespace-scope variable's initializer make the registration.
bool detail::AddDeviceInitializer(std::function<void(Device&)> init) {
  Initializers().push_back(std::move(init));
  return true;
}

Device::Device(std::string name, DeviceOptions options)
    : name_(std::move(name)),
      options_(std::move(options)),
      log_(std::make_unique<Log>()),
      random_(std::make_unique<RandomSource>(options_.seed ? options_.seed : 1)),
      input_(std::make_unique<InputState>()),
      resources_(std::make_unique<ResourceCache>(ResolveResourceRoot(options_.resourceRoot))),
      presentation_(std::make_unique<Presentation>()) {
  log_->SetEcho(options_.echoLog, "[" + name_ + "] ");
  try {
    // A store that can't be opened doesn't stop the device: the handler below falls back to a
    // default Prefs, so prefs_ is set either way. The log is built earlier so that both outcomes
    // can be reported.
    prefs_ = std::make_unique<Prefs>(options_.prefsPath);
    for (const auto& problem : prefs_->loadProblems()) log_->Write(LogLevel::Warning, problem, 0);
  } catch (const std::exception& e) {
    log_->Write(LogLevel::Error, std::string("Local store unavailable, keeping values in memory: ") + e.what(), 0);
    prefs_ = std::make_unique<Prefs>();
  }
  // Current from here on, because building the scenes and running the initializers may reach for
  // Device::Current().
  DeviceScope scope(*this);
  scenes_ = std::make_unique<SceneManager>(*this);
  for (auto& h : hooks_) h.items.reserve(1024);
  pendingStarts_.reserve(256);
  startScratch_.reserve(256);
  routines_.reserve(256);
  destroyObjects_.reserve(64);
  destroyComponents_.reserve(64);
  // Runs last, so an initializer finds the log, prefs, scenes and other facilities already built.
  for (auto& init : Initializers()) init(*this);
}

Device::~Device() {
  Quit();
  Teardown();
}

void Device::Quit() {
  if (quit_) return;
  // Set before the handlers run, so a Quit called from inside OnApplicationQuit returns at once
  // instead of starting over.
  quit_ = true;
  DeviceScope scope(*this);
  Scene* scenes[2] = {&scenes_->activeScene(), &scenes_->persistentScene()};
  for (Scene* s : scenes) {
    auto& objs = s->objects();
    // Indexed, with the size read again each time: a handler may add objects or components, and
    // iterators would not survive the vector growing.
    for (size_t i = 0; i < objs.size(); ++i) {
      GameObject& go = *objs[i];
      if (!go.IsAlive()) continue;
      for (size_t k = 0; k < go.components().size(); ++k) {
        Component& c = *go.components()[k];
        if (c.IsAlive() && c.awoken_) c.OnApplicationQuit();
      }
    }
  }
}

void Device::Teardown() {
  DeviceScope scope(*this);
  // Scenes go first: their components' OnDisable may still talk to services
  // and still find the (emptying) scenes.
  scenes_->UnloadAll();
  scenes_.reset();
  // Services and statics are cleared after this call because an OnDestroy run here may still use
  // them.
  RunDeferredDestroys();
  routines_.clear();
  invokes_.clear();
  services_.clear();
  statics_.clear();
}

Device& Device::Current() {
  if (!t_current) {
    std::cerr << "Kelt: no current device (wrap the call in a DeviceScope)\n";
    std::abort();
  }
  return *t_current;
}

Device* Device::CurrentOrNull() { return t_current; }

// Scopes nest: each remembers the device it displaced, so they must end in reverse order and on
// the thread that opened them.
DeviceScope::DeviceScope(Device& d) : previous_(t_current) { t_current = &d; }
DeviceScope::~DeviceScope() { t_current = previous_; }

void Device::Run(const std::function<void()>& fn) {
  DeviceScope scope(*this);
  fn();
}

void Device::Post(std::function<void()> fn) {
  // Held just for the append. Tick swaps the list out under the same lock and runs it unlocked, so
  // a posted function may itself call Post; that one runs next frame.
  std::lock_guard<std::mutex> lock(postMutex_);
  posted_.push_back(std::move(fn));
}

// ---- Hooks and starts ------------------------------------------------------------

void Device::AddHooks(Component& c) {
  // Index and bit i stand for the same hook: 0 is Update, 1 FixedUpdate, 2 LateUpdate, matching
  // the indexes Tick and RunFixedSteps pass to RunHookPass. A slot of 0 or more means already
  // registered, so a repeated call changes nothing.
  for (int i = 0; i < 3; ++i) {
    if (!(c.hooks_ & (1u << i)) || c.slot_[i] >= 0) continue;
    detail::HookList& list = hooks_[i];
    // Slots count on past the list into the joining ones, which keep their
    // number when they join.
    c.slot_[i] = static_cast<int32_t>(list.items.size() + list.joining.size());
    (list.passes > 0 ? list.joining : list.items).push_back(&c);
  }
}

void Device::RemoveHooks(Component& c) {
  for (int i = 0; i < 3; ++i) {
    if (c.slot_[i] < 0) continue;
    detail::HookList& list = hooks_[i];
    // With 5 items and 3 joining, slot 7 is joining[2]. The entry is nulled rather than erased, so
    // a running pass keeps its indexes and the other components' slots stay right.
    const size_t slot = static_cast<size_t>(c.slot_[i]);
    (slot < list.items.size() ? list.items[slot] : list.joining[slot - list.items.size()]) = nullptr;
    list.dirty = true;
    c.slot_[i] = -1;
  }
}

void Device::QueueStart(Component& c) {
  // The flag keeps a component from being queued twice when it is enabled repeatedly before its
  // Start has run.
  if (c.startQueued_ || c.started_) return;
  c.startQueued_ = true;
  pendingStarts_.emplace_back(&c);
}

void Device::RunStarts() {
  // Starts may create objects whose own Start must also run before their
  // first hook; a few rounds settle it.
  for (int round = 0; round < 16 && !pendingStarts_.empty(); ++round) {
    // Swapping leaves pendingStarts_ empty for components queued by these Starts; they form the
    // next round. Whatever remains after 16 rounds stays queued for the next RunStarts.
    startScratch_.swap(pendingStarts_);
    for (auto& ref : startScratch_) {
      Component* c = ref.get();
      if (!c) continue;
      // Cleared before the active check, so a component that is inactive now drops out and can be
      // queued again later.
      c->startQueued_ = false;
      if (c->started_ || !c->isActiveAndEnabled()) continue;
      // Set before the call, so QueueStart ignores the component while its own Start is running.
      c->started_ = true;
      c->Start();
    }
    startScratch_.clear();
  }
}

template <void (Component::*Hook)()>
void Device::RunHookPass(int index) {
  RunStarts();
  detail::HookList& list = hooks_[index];
  // Components enabled during the pass join it at the next frame; until the
  // pass ends they wait aside, so the list's storage stays where it is.
  struct Running {
    detail::HookList& list;
    // The destructor lowers the count even when a hook throws; otherwise AddHooks would go on
    // sending components to the joining list.
    explicit Running(detail::HookList& l) : list(l) { ++list.passes; }
    ~Running() { --list.passes; }
  };
  {
    Running running(list);
    Component* const* items = list.items.data();
    const size_t n = list.items.size();
    for (size_t i = 0; i < n; ++i) {
      Component* c = items[i];
      // The entry is read on reaching it, so a component removed earlier in the pass is seen as
      // null. One that has not had its Start yet is skipped.
      if (c && c->started_) (c->*Hook)();
    }
  }
  // A pass nested inside another over the same list leaves the merge and the compaction to the
  // outermost one, which is still walking the items.
  if (list.passes > 0) return;
  if (!list.joining.empty()) {
    list.items.insert(list.items.end(), list.joining.begin(), list.joining.end());
    list.joining.clear();
  }
  if (list.dirty) {
    // Closes the gaps in place and renumbers: from A, null, C, the last moves from slot 2 to slot
    // 1. This must follow the merge above, since joining entries may be null too.
    size_t w = 0;
    for (size_t r = 0; r < list.items.size(); ++r) {
      Component* c = list.items[r];
      if (!c) continue;
      c->slot_[index] = static_cast<int32_t>(w);
      list.items[w++] = c;
    }
    list.items.resize(w);
    list.dirty = false;
  }
}

// ---- Routines and scheduled calls --------------------------------------------------

void Device::AddRoutine(std::shared_ptr<RoutineState> r) { routines_.push_back(std::move(r)); }

void Device::ResumeRoutines(WaitKind phase) {
  const uint64_t frame = time_.frameCount;
  // Routines added by a resumed one land past n and are not visited in this call. r points at the
  // state itself, so it stays valid if the vector reallocates.
  const size_t n = routines_.size();
  for (size_t i = 0; i < n; ++i) {
    RoutineState* r = routines_[i].get();
    if (r->done || r->running) continue;
    Component* host = r->host.get();
    // An inactive object stops its routines rather than pausing them. Disabling just the component
    // does not, as its enabled flag is not consulted.
    if (!host || !host->gameObject().activeInHierarchy()) {
      RoutineStop(*r);
      continue;
    }
    auto& p = r->handle.promise();
    bool ready = false;
    if (phase == WaitKind::EndOfFrame) {
      // Unlike the other waits, this one can end in the frame it began: a routine suspended during
      // Update resumes at the end of that same frame.
      ready = p.wait == WaitKind::EndOfFrame && frame >= p.suspendFrame;
    } else if (phase == WaitKind::FixedUpdate) {
      // Strictly greater, so a routine that suspends during one step resumes in a later one.
      ready = p.wait == WaitKind::FixedUpdate && time_.fixedCount > p.suspendFixed;
    } else if (frame > p.suspendFrame) {
      switch (p.wait) {
        // The small tolerance keeps rounding in the summed clock from delaying a wait by a whole
        // frame.
        case WaitKind::Seconds: ready = time_.time >= p.until - 1e-9; break;
        case WaitKind::Realtime: ready = time_.unscaledTime >= p.until - 1e-9; break;
        case WaitKind::NextFrame:
        case WaitKind::None: ready = true; break;
        case WaitKind::Until: ready = !p.predicate || p.predicate(); break;
        case WaitKind::While: ready = !p.predicate || !p.predicate(); break;
        case WaitKind::Child: ready = !p.child || p.child->done; break;
        case WaitKind::Async: ready = !p.op || p.op->IsDone(); break;
        default: break;
      }
    }
    if (ready) RoutineResume(*r);
  }
}

void Device::CompactRoutines() {
  routines_.erase(std::remove_if(routines_.begin(), routines_.end(), [](auto& r) { return r->done; }), routines_.end());
}

void Device::RunInvokes() {
  // Calls scheduled by a running call are appended past n and wait for a later frame.
  const size_t n = invokes_.size();
  bool anyFinished = false;
  for (size_t i = 0; i < n; ++i) {
    detail::InvokeEntry& e = invokes_[i];
    if (e.cancelled) {
      anyFinished = true;
      continue;
    }
    if (!e.host) {
      e.cancelled = true;
      anyFinished = true;
      continue;
    }
    // The frame test holds back a call scheduled during this frame even if its delay is zero.
    if (time_.time < e.due - 1e-9 || time_.frameCount <= e.frame) continue;
    // Advancing from the due time, not from now, prevents drift: due 1.0, rate 0.5, run at 1.2
    // gives 1.5 next. A call that fell behind catches up by one run per frame.
    if (e.repeating)
      e.due += e.rate;
    else
      e.cancelled = true;  // done once it runs
    anyFinished |= !e.repeating;
    if (e.fn) e.fn();  // the deque keeps `e` in place even if this schedules more
  }
  if (anyFinished)
    invokes_.erase(std::remove_if(invokes_.begin(), invokes_.end(), [](auto& e) { return e.cancelled; }),
                   invokes_.end());

  // Delayed destroys share the schedule.
  for (size_t i = 0; i < delayedDestroys_.size();) {
    // These references point into the vector and end with the erase, so the target is copied out
    // first. i stays put after an erase because the next entry has moved into its place.
    auto& [ref, at] = delayedDestroys_[i];
    if (!ref) {
      delayedDestroys_.erase(delayedDestroys_.begin() + static_cast<long>(i));
      continue;
    }
    if (time_.time >= at - 1e-9) {
      Object* o = ref.get();
      delayedDestroys_.erase(delayedDestroys_.begin() + static_cast<long>(i));
      if (auto* go = dynamic_cast<GameObject*>(o))
        Destroy(go);
      else if (auto* c = dynamic_cast<Component*>(o))
        Destroy(c);
      continue;
    }
    ++i;
  }
}

void Device::DestroyLater(Ref<Object> target, double atTime) { delayedDestroys_.emplace_back(std::move(target), atTime); }

// Raw pointers: the target must stay allocated until RunDeferredDestroys, and must be queued just
// once, as it is freed there.
void Device::QueueDestroy(GameObject* go) { destroyObjects_.push_back(go); }
void Device::QueueDestroy(Component* c) { destroyComponents_.push_back(c); }

void Device::RunDeferredDestroys() {
  // OnDestroy may destroy more; run until quiet.
  for (int round = 0; round < 16 && (!destroyObjects_.empty() || !destroyComponents_.empty()); ++round) {
    std::vector<GameObject*> objects;
    std::vector<Component*> components;
    // Taken out first, so anything an OnDestroy queues goes to the next round. What is left after
    // 16 rounds waits for the next call.
    objects.swap(destroyObjects_);
    components.swap(destroyComponents_);
    for (Component* c : components) {
      if (c->awoken_) c->OnDestroy();
      c->awoken_ = false;
    }
    for (GameObject* go : objects) Lifecycle::RunOnDestroy(*go);
    // Components are freed once all OnDestroy calls of the round are done, and before their
    // objects, because finding the owner's list needs the owner alive.
    for (Component* c : components) {
      GameObject& owner = c->gameObject();
      auto& list = const_cast<std::vector<std::unique_ptr<Component>>&>(owner.components());
      list.erase(std::remove_if(list.begin(), list.end(), [c](auto& p) { return p.get() == c; }), list.end());
    }
    for (GameObject* go : objects) {
      if (go->transform().parent() && go->transform().parent()->gameObject().IsAlive()) Lifecycle::Detach(*go);
    }
    // Scenes are gathered before anything is freed, since an object has to exist to be asked for
    // its scene.
    std::vector<Scene*> touched;
    for (GameObject* go : objects)
      if (std::find(touched.begin(), touched.end(), &go->scene()) == touched.end()) touched.push_back(&go->scene());
    for (Scene* s : touched) detail::FreeDeadObjects(*s);
  }
}

// ---- The frame ---------------------------------------------------------------------

void Device::RunSystems(int phase, float dt) {
  Scene* scenes[2] = {&scenes_->activeScene(), &scenes_->persistentScene()};
  for (Scene* s : scenes) {
    auto& systems = s->systems();
    for (size_t i = 0; i < systems.size(); ++i) {
      SceneSystem& sys = *systems[i].second;
      if (phase == 0)
        sys.FixedStep(dt);
      else if (phase == 1)
        sys.Frame(dt);
      else
        sys.LateFrame();
    }
  }
}

void Device::RunFixedSteps() {
  const double step = time_.fixedDeltaTime;
  // Defaults give ceil(0.3333 / 0.02) = 17 steps. At timeScale 2 a capped frame adds about 0.667
  // s, more than 17 steps cover, so the rest is dropped below. The small subtraction stops
  // rounding from adding a step to a whole quotient.
  const int maxSteps = std::max(1, static_cast<int>(std::ceil(time_.maximumDeltaTime / step - 1e-6)));
  int steps = 0;
  while (time_.fixedTime + step <= time_.time + 1e-7 && steps < maxSteps) {
    ++steps;
    // Advanced before the hooks, so they see the time at the end of their step. At time 0.05 from
    // 0, steps run for 0.02 and 0.04, and 0.01 carries over.
    time_.fixedTime += step;
    ++time_.fixedCount;
    // Makes Time::time and Time::deltaTime report the fixed clock to code running inside the step.
    time_.inFixedStep = true;
    RunHookPass<&Component::FixedUpdate>(1);
    for (size_t i = 0; i < services_.size(); ++i) services_[i].second->OnFixedStep(static_cast<float>(step));
    RunSystems(0, static_cast<float>(step));
    ResumeRoutines(WaitKind::FixedUpdate);
    time_.inFixedStep = false;
  }
  // Past the cap the simulation slows down instead of spiralling.
  if (time_.fixedTime + step <= time_.time) time_.fixedTime = time_.time - step * 0.5;
}

void Device::Tick(double realDelta) {
  DeviceScope scope(*this);
  if (realDelta < 0) realDelta = 0;

  // Time for this frame.
  ++time_.frameCount;
  time_.realtime += realDelta;
  // After a 2 s stall realtime moves by 2 s, but the game clocks see at most maximumDeltaTime, a
  // third of a second by default, before scaling.
  float unscaled = static_cast<float>(std::min<double>(realDelta, time_.maximumDeltaTime));
  time_.unscaledDeltaTime = unscaled;
  time_.unscaledTime += unscaled;
  time_.deltaTime = unscaled * time_.timeScale;
  time_.time += time_.deltaTime;
  // A running average: 0.02 followed by a 0.04 frame gives 0.016 + 0.008 = 0.024. The first frame
  // is taken whole, so the average doesn't climb from zero.
  time_.smoothDeltaTime =
      time_.frameCount == 1 ? time_.deltaTime : time_.smoothDeltaTime * 0.8f + time_.deltaTime * 0.2f;

  // 1. Posted functions and a pending scene load.
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    postedScratch_.swap(posted_);
  }
  for (auto& fn : postedScratch_) fn();
  postedScratch_.clear();
  resources_->CompletePending();
  // Applied before RunStarts, so Starts queued by the load run in this same frame.
  if (scenes_->hasPendingLoad()) scenes_->ApplyPendingLoad();
  input_->BeginFrame(time_.frameCount, time_.time);

  // 2-3. Starts, then incoming network traffic.
  RunStarts();
  for (size_t i = 0; i < services_.size(); ++i) services_[i].second->OnNetworkPhase();

  // 4. Fixed steps.
  RunFixedSteps();

  // 5. Frame hooks.
  RunHookPass<&Component::Update>(0);
  for (size_t i = 0; i < services_.size(); ++i) services_[i].second->OnFrame(time_.deltaTime);
  RunSystems(1, time_.deltaTime);

  // 6. Routines and scheduled calls.
  ResumeRoutines(WaitKind::None);
  RunInvokes();

  // 7. After-frame hooks.
  RunHookPass<&Component::LateUpdate>(2);
  for (size_t i = 0; i < services_.size(); ++i) services_[i].second->OnLateFrame();
  RunSystems(2, 0.f);

  // 8. End of frame.
  ResumeRoutines(WaitKind::EndOfFrame);
  CompactRoutines();

  // 9. Deferred destroys.
  RunDeferredDestroys();
  // A quit request is acted on after the destroys, so the frame in which it was made still
  // completes.
  if (presentation_->quitRequested) Quit();
}

// ---- Time ----------------------------------------------------------------------------

namespace Time {
double time() {
  auto& t = Device::Current().time();
  return t.inFixedStep ? t.fixedTime : t.time;
}
float deltaTime() {
  auto& t = Device::Current().time();
  return t.inFixedStep ? t.fixedDeltaTime : t.deltaTime;
}
float fixedDeltaTime() { return Device::Current().time().fixedDeltaTime; }
float smoothDeltaTime() { return Device::Current().time().smoothDeltaTime; }
double unscaledTime() { return Device::Current().time().unscaledTime; }
float unscaledDeltaTime() { return Device::Current().time().unscaledDeltaTime; }
uint64_t frameCount() { return Device::Current().time().frameCount; }
// Uses the frame clock even inside a fixed step, where time() would give the fixed one.
double timeSinceLevelLoad() {
  auto& t = Device::Current().time();
  return t.time - t.sceneLoadTime;
}
float timeScale() { return Device::Current().time().timeScale; }
// Negative values become 0, which freezes scaled time: Seconds waits and scheduled calls stall,
// while Realtime waits go on.
void SetTimeScale(float s) { Device::Current().time().timeScale = std::max(0.f, s); }
double realtimeSinceStartup() { return Device::Current().time().realtime; }
}  // namespace Time

}  // namespace Kelt

#pragma once
// A device is one running copy of the game: its scenes and objects, clock,
// log, random generator, local store, input, services (network client, web,
// chat) and its own copy of every per-device "static". Several devices run in
// one process; code reaches "its" device through Device::Current(), which is
// set while a device runs a frame (and by DeviceScope elsewhere).
//
// One frame, in order (Device::Tick):
//   1. functions posted from other threads, then a pending scene load
//   2. pending Start calls
//   3. network phase: services' OnNetworkPhase (incoming messages, when the
//      message queue is on)
//   4. fixed steps: the scaled frame time is accumulated and consumed in steps
//      of fixedDeltaTime (0.02 s), at most maximumDeltaTime's worth per frame;
//      each step runs the FixedUpdate hooks, then services' OnFixedStep and
//      the scene systems' FixedStep (physics, triggers, collisions), then
//      routines waiting for the fixed update
//   5. Update hooks, then services' OnFrame and scene systems' Frame
//      (navigation agents)
//   6. routines whose wait is over, then scheduled calls that are due
//   7. LateUpdate hooks, then services' OnLateFrame and systems' LateFrame
//   8. routines waiting for the end of the frame
//   9. deferred destroys (OnDestroy, then the memory is freed)

#include "platform/engine/object.h"
#include "platform/engine/routine.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace Kelt {

class Log;
class RandomSource;
class Prefs;
class InputState;
class SceneManager;
class ResourceCache;
class Presentation;
struct RoutineState;
class Simulation;

struct DeviceOptions {
  std::string resourceRoot;   // empty: Resources::DefaultRoot(), else ./resources
  std::string prefsPath;      // empty: prefs kept in memory only
  double clockOffset = 0.0;   // this device's local clock minus the simulation's
  uint64_t seed = 0;          // 0: derived from the simulation's seed and the device's index
  bool echoLog = false;       // also print log lines to stderr
};

// Per-frame time quantities (read through Time:: in time.h).
struct TimeState {
  double time = 0.0;             // scaled time since start
  double unscaledTime = 0.0;
  double realtime = 0.0;         // unscaled, including time spent before the first frame
  double fixedTime = 0.0;
  float deltaTime = 0.f;
  float unscaledDeltaTime = 0.f;
  float smoothDeltaTime = 0.f;
  float fixedDeltaTime = 0.02f;
  float maximumDeltaTime = 1.f / 3.f;
  float timeScale = 1.f;
  double sceneLoadTime = 0.0;
  uint64_t frameCount = 0;
  uint64_t fixedCount = 0;
  bool inFixedStep = false;
  double fixedAccumulator = 0.0;
};

// A device-wide facility driven by the frame loop.
class DeviceService {
 public:
  virtual ~DeviceService() = default;
  virtual void OnNetworkPhase() {}
  virtual void OnFixedStep(float /*dt*/) {}
  virtual void OnFrame(float /*dt*/) {}
  virtual void OnLateFrame() {}
  virtual void OnSceneUnloading(Scene&) {}
  virtual void OnSceneLoaded(Scene&) {}
};

namespace detail {
struct StaticSlotBase {
  virtual ~StaticSlotBase() = default;
};
template <class T>
struct StaticSlot final : StaticSlotBase {
  explicit StaticSlot(const T& init) : value(init) {}
  T value;
};
size_t AllocateStaticSlot();
// Functions run on every new device after its facilities exist: platform
// facilities use this to attach their device services.
bool AddDeviceInitializer(std::function<void(Device&)> init);
struct HookList {
  std::vector<Component*> items;    // null: removed (compacted after a pass)
  std::vector<Component*> joining;  // enabled while a pass runs: joins after it
  int passes = 0;                   // passes running over the list
  bool dirty = false;
};
struct InvokeEntry {
  Ref<Component> host;
  std::string name;
  double due = 0;
  float rate = 0;
  uint64_t frame = 0;
  bool repeating = false;
  bool cancelled = false;
  std::function<void()> fn;
};
}  // namespace detail

class Device {
 public:
  explicit Device(std::string name, DeviceOptions options = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The device running the current frame (or made current by DeviceScope).
  static Device& Current();
  static Device* CurrentOrNull();

  const std::string& name() const { return name_; }
  const DeviceOptions& options() const { return options_; }
  Simulation* simulation() const { return simulation_; }

  // Runs one frame with this much real time elapsed since the last one.
  void Tick(double realDeltaSeconds);
  // The application quits: OnApplicationQuit on every live component, once.
  // Ending a device (Simulation::RemoveDevice, destruction) does this first.
  void Quit();
  bool hasQuit() const { return quit_; }
  // Runs fn with this device current.
  void Run(const std::function<void()>& fn);
  // Thread-safe: fn runs on this device's main loop at the start of its next frame.
  void Post(std::function<void()> fn);
  // This device's local wall clock in seconds (virtual under a simulation).
  double localClock() const { return time_.realtime + options_.clockOffset; }

  TimeState& time() { return time_; }
  Log& log() { return *log_; }
  RandomSource& random() { return *random_; }
  Prefs& prefs() { return *prefs_; }
  InputState& input() { return *input_; }
  SceneManager& scenes() { return *scenes_; }
  ResourceCache& resources() { return *resources_; }
  Presentation& presentation() { return *presentation_; }

  template <class T, class... Args>
  T& AddService(Args&&... args) {
    auto s = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *s;
    services_.push_back({std::type_index(typeid(T)), std::move(s)});
    return ref;
  }
  template <class T>
  T* GetService() const {
    for (auto& [type, s] : services_)
      if (auto* t = dynamic_cast<T*>(s.get())) return t;
    return nullptr;
  }
  size_t GetServiceCount() const { return services_.size(); }
  DeviceService& ServiceAt(size_t i) const { return *services_[i].second; }
  template <class T>
  T& StaticValue(size_t slot, const T& init) {
    if (slot >= statics_.size()) statics_.resize(slot + 1);
    auto& p = statics_[slot];
    if (!p) p = std::make_unique<detail::StaticSlot<T>>(init);
    return static_cast<detail::StaticSlot<T>*>(p.get())->value;
  }

  // Engine internals used by the lifecycle, routines and scheduled calls.
  void AddHooks(Component& c);
  void RemoveHooks(Component& c);
  void QueueStart(Component& c);
  void AddRoutine(std::shared_ptr<RoutineState> r);
  std::vector<std::shared_ptr<RoutineState>>& routines() { return routines_; }
  std::deque<detail::InvokeEntry>& invokes() { return invokes_; }
  void QueueDestroy(GameObject* go);
  void QueueDestroy(Component* c);
  void DestroyLater(Ref<Object> target, double atTime);
  void RunDeferredDestroys();

 private:
  friend class Simulation;
  void RunStarts();
  template <void (Component::*Hook)()>
  void RunHookPass(int index);
  void RunFixedSteps();
  void ResumeRoutines(WaitKind phase);
  void RunInvokes();
  void CompactRoutines();
  void RunSystems(int phase, float dt);
  void Teardown();

  std::string name_;
  DeviceOptions options_;
  Simulation* simulation_ = nullptr;
  TimeState time_;
  std::unique_ptr<Log> log_;
  std::unique_ptr<RandomSource> random_;
  std::unique_ptr<Prefs> prefs_;
  std::unique_ptr<InputState> input_;
  std::unique_ptr<ResourceCache> resources_;
  std::unique_ptr<Presentation> presentation_;
  std::unique_ptr<SceneManager> scenes_;
  std::vector<std::pair<std::type_index, std::unique_ptr<DeviceService>>> services_;
  std::vector<std::unique_ptr<detail::StaticSlotBase>> statics_;

  detail::HookList hooks_[3];
  std::vector<Ref<Component>> pendingStarts_;
  std::vector<Ref<Component>> startScratch_;
  std::vector<std::shared_ptr<RoutineState>> routines_;
  // A deque: entries keep their address while a due call schedules more.
  std::deque<detail::InvokeEntry> invokes_;
  std::vector<GameObject*> destroyObjects_;
  std::vector<Component*> destroyComponents_;
  std::vector<std::pair<Ref<Object>, double>> delayedDestroys_;

  bool quit_ = false;
  std::mutex postMutex_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::function<void()>> postedScratch_;
};

// Makes a device current for the scope (restores the previous one after).
class DeviceScope {
 public:
  explicit DeviceScope(Device& d);
  ~DeviceScope();
  DeviceScope(const DeviceScope&) = delete;
  DeviceScope& operator=(const DeviceScope&) = delete;

 private:
  Device* previous_;
};

// A value with one copy per device: what a single-process game would keep
// in a static. Declare it static; each device sees its own copy, created
// from `init` on first use.
template <class T>
class DeviceStatic {
 public:
  DeviceStatic() : slot_(detail::AllocateStaticSlot()) {}
  explicit DeviceStatic(T init) : slot_(detail::AllocateStaticSlot()), init_(std::move(init)) {}
  T& get() const { return Device::Current().StaticValue<T>(slot_, init_); }
  T& get(Device& d) const { return d.StaticValue<T>(slot_, init_); }
  T& operator*() const { return get(); }
  T* operator->() const { return &get(); }

 private:
  size_t slot_;
  T init_{};
};

}  // namespace Kelt

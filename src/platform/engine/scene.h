#pragma once
// Scenes, templates and lookups.
//
// A scene is resources/scenes/<Name>.json; a template (prefab) is
// resources/templates/<Name>.json. Both hold objects:
//   { "name": "Flag", "tag": "Untagged", "layer": 0, "active": true,
//     "position": [0,0,0], "rotation": [0,90,0], "scale": [1,1,1],
//     "components": [ { "type": "qn_FlagPoint", "team": 1 } ],
//     "children": [ ... ] }
// An entry with "template": "Name" instantiates that template in place
// (its name, position, rotation, active flag and "components" override).
// A scene file is { "objects": [...], "settings": {...} }; a template file is
// one object. The build list (scene indices) is resources/scenes/BuildSettings.json,
// an array of scene names.

#include "platform/engine/component.h"
#include "platform/engine/device.h"
#include "platform/engine/routine.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace Kelt {

// A per-scene facility (physics world, navigation mesh) driven by the frame loop.
class SceneSystem {
 public:
  virtual ~SceneSystem() = default;
  virtual void FixedStep(float /*dt*/) {}
  virtual void Frame(float /*dt*/) {}
  virtual void LateFrame() {}
  // The scene is about to unload; objects are still there.
  virtual void OnUnload() {}
};

class Scene {
 public:
  Scene(Device& device, std::string name, int buildIndex);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const std::string& name() const { return name_; }
  int buildIndex() const { return buildIndex_; }
  Device& device() const { return *device_; }
  bool isPersistentScene() const { return buildIndex_ == kPersistentIndex; }
  const Json& settings() const { return settings_; }

  // Every object of the scene in creation order (dead ones included until freed).
  const std::vector<std::unique_ptr<GameObject>>& objects() const { return objects_; }
  std::vector<GameObject*> rootObjects() const;

  template <class T>
  T& System() {
    for (auto& [type, s] : systems_)
      if (type == std::type_index(typeid(T))) return static_cast<T&>(*s);
    auto s = std::make_unique<T>(*this);
    T& ref = *s;
    systems_.emplace_back(std::type_index(typeid(T)), std::move(s));
    return ref;
  }
  template <class T>
  T* FindSystem() const {
    for (auto& [type, s] : systems_)
      if (type == std::type_index(typeid(T))) return static_cast<T*>(s.get());
    return nullptr;
  }
  const std::vector<std::pair<std::type_index, std::unique_ptr<SceneSystem>>>& systems() const { return systems_; }

  // Grows with every edit of a transform that has a pose watcher at or
  // below it (Transform::AddPoseWatcher): equal values at two moments mean
  // no watched pose in this scene changed.
  uint64_t watchedPoseEdits() const { return watchedPoseEdits_; }
  // Grows whenever an object moves into or out of this scene.
  uint64_t membershipChanges() const { return membershipChanges_; }

  static constexpr int kPersistentIndex = -2;

 private:
  friend class Lifecycle;
  friend class SceneManager;
  friend class GameObject;
  friend class Transform;
  // First, so they outlive the objects while those go.
  uint64_t watchedPoseEdits_ = 0;
  uint64_t membershipChanges_ = 0;
  Device* device_;
  std::string name_;
  int buildIndex_;
  Json settings_ = Json::object();
  std::vector<std::unique_ptr<GameObject>> objects_;
  std::vector<std::pair<std::type_index, std::unique_ptr<SceneSystem>>> systems_;
};

class SceneLoadOperation final : public AsyncOperation {
 public:
  bool IsDone() const override { return done; }
  float Progress() const override { return done ? 1.f : 0.9f; }
  bool done = false;
  bool failed = false;
};

class SceneManager {
 public:
  explicit SceneManager(Device& device);
  ~SceneManager();
  // Unloads every scene (the device is ending); scenes stay valid but empty.
  void UnloadAll();

  Scene& activeScene() { return *active_; }
  Scene& persistentScene() { return *persistent_; }
  // The scene new objects go into (the one being built during a load).
  Scene& targetScene() { return building_ ? *building_ : *active_; }

  // Loads at the start of the next frame; false if no such scene exists.
  bool LoadScene(std::string_view name);
  bool LoadScene(int buildIndex);
  std::shared_ptr<SceneLoadOperation> LoadSceneAsync(std::string_view name);
  // Loads now (boot, tools and tests); false and logs if it cannot.
  bool LoadSceneNow(std::string_view name);

  const std::vector<std::string>& buildScenes();
  int BuildIndexOf(std::string_view name);

  // Called after every scene load (scene, build index).
  using LoadedListener = std::function<void(Scene&)>;
  int AddSceneLoadedListener(LoadedListener fn);
  void RemoveSceneLoadedListener(int id);

  // Applies a pending load; called by the frame loop.
  void ApplyPendingLoad();
  bool hasPendingLoad() const { return pending_.has_value(); }

 private:
  bool DoLoad(const std::string& name);
  Device* device_;
  std::unique_ptr<Scene> active_;
  std::unique_ptr<Scene> persistent_;
  Scene* building_ = nullptr;
  std::optional<std::string> pending_;
  std::shared_ptr<SceneLoadOperation> pendingOp_;
  std::vector<std::string> build_;
  bool buildLoaded_ = false;
  std::vector<std::pair<int, LoadedListener>> loaded_;
  int nextListener_ = 1;
};

// Builds objects from data. Errors name the file, the entry and why.
struct ObjectBuildContext {
  std::string file;
};
GameObject* BuildObject(const Json& entry, Scene& scene, Transform* parent, const ObjectBuildContext& ctx);

// Instantiates a template by name at a pose; the copy is named "<Name>(Clone)".
// Returns null (and logs) when the template is missing or malformed.
GameObject* Instantiate(std::string_view templateName, const Vector3& position = Vec3::zero,
                        const Quaternion& rotation = Quat::identity, Transform* parent = nullptr);
// As above; `prepare` runs once every object and field of the copy is in
// place and before any Awake or OnEnable (network views set their id, owner
// and instantiation data there).
GameObject* Instantiate(std::string_view templateName, const Vector3& position, const Quaternion& rotation,
                        Transform* parent, const std::function<void(GameObject&)>& prepare);
// Clones a live object (through its components' authored fields).
GameObject* Instantiate(const GameObject& original, const Vector3& position, const Quaternion& rotation,
                        Transform* parent = nullptr);
// The template's data (cached per device), or null.
const Json* FindTemplate(std::string_view name);

namespace detail {
void ForEachObject(const std::function<bool(GameObject&)>& visit);  // stop when visit returns true
void FreeDeadObjects(Scene& scene);
// The object's first live component registered under that type name, or null.
Component* FindComponentNamed(const GameObject& go, std::string_view typeName);
}

template <class T>
T* FindObjectOfType(bool includeInactive = false) {
  T* found = nullptr;
  detail::ForEachObject([&](GameObject& go) {
    if (!includeInactive && !go.activeInHierarchy()) return false;
    for (auto& c : go.components())
      if (c->IsAlive())
        if (auto* t = dynamic_cast<T*>(c.get())) {
          found = t;
          return true;
        }
    return false;
  });
  return found;
}

template <class T>
std::vector<T*> FindObjectsOfType(bool includeInactive = false) {
  std::vector<T*> out;
  detail::ForEachObject([&](GameObject& go) {
    if (!includeInactive && !go.activeInHierarchy()) return false;
    for (auto& c : go.components())
      if (c->IsAlive())
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return false;
  });
  return out;
}

// The scene-wide single instance of T on the current device, found on first
// use and cached until it is destroyed: the `Instance` accessor of single components.
template <class T>
T* FindInstance() {
  static DeviceStatic<Ref<T>> cache;
  Ref<T>& r = *cache;
  if (!r) r = FindObjectOfType<T>(true);
  return r.get();
}

// A reference authored in data as a path of object names, resolved on first
// use: relative to the template root it was built in, or from the scene's
// roots ("Root/Child"). T is GameObject, Transform or a component type. A
// component may be named by its registered type after '#' ("Arm#qn_Gun",
// "#qn_Gun" on the root itself); otherwise the object's first T is taken.
template <class T>
class SceneRef {
 public:
  SceneRef() = default;
  SceneRef(T* target) : cached_(target) {}
  T* get() const {
    if (T* t = cached_.get()) return t;
    if (path_.empty() || resolved_) return nullptr;
    resolved_ = true;
    const size_t hash = path_.find('#');
    GameObject* go = Resolve(hash == std::string::npos ? path_ : path_.substr(0, hash), root_);
    if (!go) return nullptr;
    if constexpr (std::is_same_v<T, GameObject>) cached_ = go;
    else if constexpr (std::is_same_v<T, Transform>) cached_ = &go->transform();
    else if (hash != std::string::npos)
      cached_ = dynamic_cast<T*>(detail::FindComponentNamed(*go, std::string_view(path_).substr(hash + 1)));
    else cached_ = go->GetComponent<T>();
    return cached_.get();
  }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  void Set(T* t) { cached_ = t; }
  const std::string& path() const { return path_; }

  friend void to_json(Json& j, const SceneRef& r) { j = r.path_; }
  friend void from_json(const Json& j, SceneRef& r) {
    r.path_ = j.is_string() ? j.get<std::string>() : std::string();
    r.root_ = CurrentBuildRoot();
    r.cached_.reset();
    r.resolved_ = false;
  }

 private:
  static GameObject* Resolve(const std::string& path, const Ref<GameObject>& root);
  static Ref<GameObject> CurrentBuildRoot();
  std::string path_;
  Ref<GameObject> root_;
  mutable Ref<T> cached_;
  mutable bool resolved_ = false;
};

namespace detail {
GameObject* ResolveObjectPath(const std::string& path, GameObject* root);
Ref<GameObject> CurrentBuildRoot();
}  // namespace detail
template <class T>
GameObject* SceneRef<T>::Resolve(const std::string& path, const Ref<GameObject>& root) {
  return detail::ResolveObjectPath(path, root.get());
}
template <class T>
Ref<GameObject> SceneRef<T>::CurrentBuildRoot() {
  return detail::CurrentBuildRoot();
}

}  // namespace Kelt

#pragma once
// Scene objects, their transform hierarchy and weak handles.
//
// Lifetime: Destroy() marks an object (and its children and components)
// dead at once, so every Ref to it reads as missing from that moment; its
// enabled components get OnDisable at once too (listeners unhook before
// anything else can reach them). OnDestroy runs and memory is freed at the
// end of the frame, after the late-update hooks.

#include "platform/engine/math.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class Device;
class Scene;
class GameObject;
class Component;
class Transform;

struct LifeToken {
  bool alive = true;
};

// Base of everything that can be destroyed and referred to weakly.
class Object {
 public:
  Object() : life_(std::make_shared<LifeToken>()) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  bool IsAlive() const { return life_->alive; }
  const std::shared_ptr<LifeToken>& life() const { return life_; }

 protected:
  void MarkDead() { life_->alive = false; }

 private:
  std::shared_ptr<LifeToken> life_;
  friend class Lifecycle;
};

// A weak handle: get() returns null once the object has been destroyed.
// Keep one of these (never a raw pointer) for any reference held across frames.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : ptr_(p), life_(p ? p->life() : nullptr) {}
  Ref(T& p) : Ref(&p) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : ptr_(o.raw()), life_(o.token()) {}

  T* get() const { return life_ && life_->alive ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* p) const { return get() == p; }
  void reset() { ptr_ = nullptr; life_.reset(); }

  // Identity even after death (for removing a dead entry from a list).
  T* raw() const { return ptr_; }
  const std::shared_ptr<LifeToken>& token() const { return life_; }

 private:
  T* ptr_ = nullptr;
  std::shared_ptr<LifeToken> life_;
};

class Transform final : public Object {
 public:
  explicit Transform(GameObject& owner) : owner_(&owner) {}

  GameObject& gameObject() const { return *owner_; }

  // World pose.
  Vector3 position() const { return world().position; }
  void SetPosition(const Vector3& p);
  Quaternion rotation() const { return world().rotation; }
  void SetRotation(const Quaternion& q);
  Vector3 eulerAngles() const { return Quat::EulerAngles(rotation()); }
  void SetEulerAngles(const Vector3& e) { SetRotation(Quat::Euler(e)); }
  Vector3 lossyScale() const { return world().scale; }

  // Pose relative to the parent.
  const Vector3& localPosition() const { return localPosition_; }
  void SetLocalPosition(const Vector3& p);
  const Quaternion& localRotation() const { return localRotation_; }
  void SetLocalRotation(const Quaternion& q);
  Vector3 localEulerAngles() const { return Quat::EulerAngles(localRotation_); }
  void SetLocalEulerAngles(const Vector3& e) { SetLocalRotation(Quat::Euler(e)); }
  const Vector3& localScale() const { return localScale_; }
  void SetLocalScale(const Vector3& s);
  void SetPositionAndRotation(const Vector3& p, const Quaternion& q);

  Vector3 forward() const { return rotation() * Vec3::forward; }
  Vector3 right() const { return rotation() * Vec3::right; }
  Vector3 up() const { return rotation() * Vec3::up; }
  void SetForward(const Vector3& f) { SetRotation(Quat::LookRotation(f)); }

  // Conversions between this transform's local space and world space.
  Vector3 TransformPoint(const Vector3& p) const;
  Vector3 InverseTransformPoint(const Vector3& p) const;
  Vector3 TransformDirection(const Vector3& d) const { return rotation() * d; }
  Vector3 InverseTransformDirection(const Vector3& d) const { return glm::inverse(rotation()) * d; }
  Vector3 TransformVector(const Vector3& v) const;

  void Translate(const Vector3& d, bool worldSpace = false);
  void Rotate(const Vector3& eulerDegrees, bool worldSpace = false);
  void LookAt(const Vector3& worldPoint, const Vector3& worldUp = Vec3::up);

  // Hierarchy.
  Transform* parent() const { return parent_; }
  void SetParent(Transform* parent, bool worldPositionStays = true);
  Transform& root();
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int i) const { return children_.at(static_cast<size_t>(i)); }
  const std::vector<Transform*>& children() const { return children_; }
  // Finds a descendant by a "/"-separated path of names ("Arm/Hand").
  Transform* Find(std::string_view path) const;
  bool IsChildOf(const Transform& other) const;
  int GetSiblingIndex() const;

  // Grows whenever the world pose of this transform may have changed,
  // whether through its own edit or an ancestor's. Physics compares it to
  // know which colliders to move.
  uint64_t changeStamp() const { return world().stamp; }
  // Grows with every transform edit anywhere in the process: equal values
  // at two moments mean no transform changed in between.
  static uint64_t editEpoch();
  // Something follows this transform's world pose (a collider): from now
  // on its edits and its ancestors' count in its scene's watchedPoseEdits().
  // Each AddPoseWatcher is paired with one RemovePoseWatcher.
  void AddPoseWatcher();
  void RemovePoseWatcher();

 private:
  // The world pose, kept from the first read after an edit here or above
  // until the next one. A stale node's descendants are all stale, so an
  // edit stops descending at the first stale child.
  struct World {
    Vector3 position{0.f};
    Quaternion rotation{Quat::identity};
    Vector3 scale{1.f};  // lossy: the product of the local scales
    uint64_t stamp = 0;  // changeStamp()
    // Every ancestor's local scale is uniform, so position, rotation and
    // scale describe the whole world mapping; otherwise it has shear and
    // point conversions go through the parents.
    bool plain = true;
    bool valid = false;
  };
  const World& world() const { return world_.valid ? world_ : ComputeWorld(); }
  const World& ComputeWorld() const;
  void Touch();
  void Invalidate();
  friend class Lifecycle;
  GameObject* owner_;
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Vector3 localPosition_{0.f};
  Quaternion localRotation_{Quat::identity};
  Vector3 localScale_{1.f};
  uint64_t stamp_ = 0;
  uint32_t watchersBelow_ = 0;  // pose watchers here and in the subtree
  mutable World world_;
};

class GameObject final : public Object {
 public:
  GameObject(std::string name, Scene& scene);
  ~GameObject() override;

  // Creates an empty active object in the current device's active scene.
  static GameObject& Create(std::string name, Transform* parent = nullptr);

  const std::string& name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  const std::string& tag() const { return tag_; }
  void SetTag(std::string t) { tag_ = std::move(t); }
  bool CompareTag(std::string_view t) const { return tag_ == t; }
  int layer() const { return layer_; }
  void SetLayer(int l) { layer_ = l; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const;
  void SetActive(bool active);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }
  Scene& scene() const { return *scene_; }
  Device& device() const;
  bool isPersistent() const;

  template <class T, class... Args>
  T& AddComponent(Args&&... args);
  template <class T>
  T* GetComponent() const;
  template <class T>
  std::vector<T*> GetComponents() const;
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  template <class T>
  T* GetComponentInParent() const;
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // Scene-wide lookups on the current device (active scene, then persistent objects).
  static GameObject* Find(std::string_view name);
  static GameObject* FindWithTag(std::string_view tag);
  static std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag);

 private:
  friend class Lifecycle;
  friend class Scene;
  friend class ComponentRegistry;
  Component& Attach(std::unique_ptr<Component> c, uint32_t hooks, const char* typeName);

  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool activeSelf_ = true;
  bool destroyQueued_ = false;
  bool pendingLifecycle_ = false;  // built from data, lifecycle not yet run
  Scene* scene_;
  Transform transform_;
  std::vector<std::unique_ptr<Component>> components_;
};

// Destroys an object or component at once (it reads as missing) and frees
// it at the end of the frame; with a delay, after that many seconds of
// scaled time.
void Destroy(GameObject* obj, float delay = 0.f);
void Destroy(Component* c, float delay = 0.f);
// Moves a root object (and its children) out of the scene so that it
// survives scene changes.
void DontDestroyOnLoad(GameObject& obj);

}  // namespace Kelt

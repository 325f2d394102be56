#pragma once
// Components: the behaviour attached to scene objects.
//
// Lifecycle for an active object: Awake and OnEnable run synchronously when
// the component is added (for objects built from data, once every object and
// field of the template or scene is in place); Start runs before the
// component's first fixed, frame or late hook; OnDisable runs whenever it
// stops being active-and-enabled, and before OnDestroy. A component created
// on an inactive object gets Awake when the object is first activated.
//
// The engine calls Update, FixedUpdate and LateUpdate only on components
// whose class overrides them, in the order the components became enabled.

#include "platform/engine/json.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"

#include <deque>
#include <functional>
#include <string_view>
#include <typeinfo>

namespace Kelt {

class Collider;
struct Collision;

enum HookBits : uint32_t { kHookUpdate = 1, kHookFixedUpdate = 2, kHookLateUpdate = 4 };

class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  GameObject& gameObject() const { return *owner_; }
  Transform& transform() const { return owner_->transform(); }
  const std::string& name() const { return owner_->name(); }
  const std::string& tag() const { return owner_->tag(); }
  bool CompareTag(std::string_view t) const { return owner_->CompareTag(t); }
  const char* typeName() const { return typeName_; }

  bool enabled() const { return enabled_; }
  void SetEnabled(bool e);
  bool isActiveAndEnabled() const;

  template <class T>
  T* GetComponent() const { return owner_->GetComponent<T>(); }
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    return owner_->GetComponentInChildren<T>(includeInactive);
  }
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    return owner_->GetComponentsInChildren<T>(includeInactive);
  }
  template <class T>
  T* GetComponentInParent() const { return owner_->GetComponentInParent<T>(); }

  // Lifecycle and frame hooks.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void FixedUpdate() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  // Physics callbacks, delivered on the physics step.
  virtual void OnTriggerEnter(Collider&) {}
  virtual void OnTriggerExit(Collider&) {}
  virtual void OnCollisionEnter(const Collision&) {}
  // Animation: the animator on this object is solving inverse kinematics.
  virtual void OnAnimatorIK(int /*layer*/) {}
  // Animation: a playing state of the animator on this object passed an
  // authored event (`function` names what to do, `intParameter` goes with it).
  virtual void OnAnimationEvent(std::string_view /*function*/, int /*intParameter*/) {}
  // The application is quitting (Application::Quit, or the device ending).
  virtual void OnApplicationQuit() {}

  // Timed routines hosted on this component.
  RoutineHandle StartCoroutine(Routine r) { return StartCoroutine({}, std::move(r)); }
  RoutineHandle StartCoroutine(std::string_view name, Routine r);
  void StopCoroutine(std::string_view name);  // ends every copy of that name
  void StopCoroutine(const RoutineHandle& h);
  void StopAllCoroutines();

  // Calls scheduled by name. Several pending calls of one name may coexist;
  // disabling the component keeps them, destroying it cancels them.
  void Invoke(std::string_view name, float delay, std::function<void()> fn);
  void InvokeRepeating(std::string_view name, float delay, float rate, std::function<void()> fn);
  void CancelInvoke(std::string_view name);
  void CancelInvoke();
  bool IsInvoking(std::string_view name) const;
  bool IsInvoking() const;

 private:
  friend class Lifecycle;
  friend class GameObject;
  friend class Device;
  GameObject* owner_ = nullptr;
  const char* typeName_ = "";
  uint32_t hooks_ = 0;
  int32_t slot_[3] = {-1, -1, -1};
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enabledCalled_ = false;  // OnEnable ran and OnDisable has not yet
  bool startQueued_ = false;
};

namespace detail {
// A hook counts as overridden unless T provably inherits Component's own.
template <class T>
constexpr uint32_t HookMaskOf() {
  uint32_t m = 0;
  if constexpr (requires { &T::Update; }) {
    if constexpr (!std::is_same_v<decltype(&T::Update), void (Component::*)()>) m |= kHookUpdate;
  } else {
    m |= kHookUpdate;
  }
  if constexpr (requires { &T::FixedUpdate; }) {
    if constexpr (!std::is_same_v<decltype(&T::FixedUpdate), void (Component::*)()>) m |= kHookFixedUpdate;
  } else {
    m |= kHookFixedUpdate;
  }
  if constexpr (requires { &T::LateUpdate; }) {
    if constexpr (!std::is_same_v<decltype(&T::LateUpdate), void (Component::*)()>) m |= kHookLateUpdate;
  } else {
    m |= kHookLateUpdate;
  }
  return m;
}
// The registered name of a component type (its C++ name if unregistered).
const char* RegisteredName(const std::type_info& type);
template <class T>
const char* ShortTypeName() {
  return RegisteredName(typeid(T));
}
void CollectInChildren(const GameObject& go, bool includeInactive, const std::function<bool(Component&)>& visit);
}  // namespace detail

template <class T, class... Args>
T& GameObject::AddComponent(Args&&... args) {
  static_assert(std::is_base_of_v<Component, T>, "components derive from Kelt::Component");
  auto c = std::make_unique<T>(std::forward<Args>(args)...);
  T& ref = *c;
  Attach(std::move(c), detail::HookMaskOf<T>(), detail::ShortTypeName<T>());
  return ref;
}

template <class T>
T* GameObject::GetComponent() const {
  if constexpr (std::is_same_v<T, Transform>) {
    return const_cast<Transform*>(&transform_);
  } else {
    for (auto& c : components_)
      if (c->IsAlive())
        if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
}

template <class T>
std::vector<T*> GameObject::GetComponents() const {
  std::vector<T*> out;
  for (auto& c : components_)
    if (c->IsAlive())
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
  return out;
}

template <class T>
T* GameObject::GetComponentInChildren(bool includeInactive) const {
  T* found = nullptr;
  detail::CollectInChildren(*this, includeInactive, [&](Component& c) {
    found = dynamic_cast<T*>(&c);
    return found != nullptr;
  });
  return found;
}

template <class T>
std::vector<T*> GameObject::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  detail::CollectInChildren(*this, includeInactive, [&](Component& c) {
    if (auto* t = dynamic_cast<T*>(&c)) out.push_back(t);
    return false;
  });
  return out;
}

template <class T>
T* GameObject::GetComponentInParent() const {
  for (const Transform* t = &transform_; t; t = t->parent())
    if (T* c = t->gameObject().GetComponent<T>()) return c;
  return nullptr;
}

// Registry of component types that scenes and templates may name.
class ComponentRegistry {
 public:
  struct Entry {
    std::string name;
    const std::type_info* type = nullptr;
    std::function<Component&(GameObject&)> create;
    std::function<void(const Json&, Component&)> read;
    std::function<void(const Component&, Json&)> write;
  };
  static ComponentRegistry& Instance();

  template <class T>
  bool Add(const char* name) {
    Entry e;
    e.name = name;
    e.type = &typeid(T);
    e.create = [name](GameObject& go) -> Component& {
      auto c = std::make_unique<T>();
      T& ref = *c;
      go.Attach(std::move(c), detail::HookMaskOf<T>(), name);
      return ref;
    };
    if constexpr (requires(const Json& j, T& t) { from_json(j, t); }) {
      e.read = [](const Json& j, Component& c) { from_json(j, static_cast<T&>(c)); };
      e.write = [](const Component& c, Json& j) { to_json(j, static_cast<const T&>(c)); };
    }
    return AddEntry(std::move(e));
  }
  const Entry* Find(std::string_view name) const;
  const Entry* Find(const std::type_info& type) const;

 private:
  bool AddEntry(Entry e);
  std::deque<Entry> entries_;  // stable addresses: typeName() points into it
};

}  // namespace Kelt

// In a component's .cpp: makes the type nameable from scene and template data.
#define KELT_REGISTER_COMPONENT(Type) \
  static const bool kelt_registered_##Type [[maybe_unused]] = ::Kelt::ComponentRegistry::Instance().Add<Type>(#Type)

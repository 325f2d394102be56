/*
 * Keeps a tree of transforms with cached world poses, and runs the awake, enable, disable and
 * destroy steps of the objects that own them. An edit stores local values, takes a number from one
 * process-wide counter and marks the poses below as stale; the next read rebuilds them from the
 * parent's pose. Activation and destruction handle an object's components first and then its
 * children. Hooks run in the middle of these walks and may change the tree, so flags are set
 * before the calls, and activation tests its conditions again after them.
 */
#include "platform/engine/object.h"

#include "platform/engine/component.h"
#include "platform/engine/device.h"
#include "platform/engine/lifecycle.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"

#include <algorithm>
#include <atomic>

namespace Kelt {

namespace {
// Starts at 1, so a transform that was never edited, with stamp 0, ranks below any edit. Relaxed
// order is enough because no other data is published through the number.
std::atomic<uint64_t> g_transformStamp{1};
}

// ---- Transform -------------------------------------------------------------

void Transform::Touch() {
  stamp_ = g_transformStamp.fetch_add(1, std::memory_order_relaxed);
  // Edits in branches without watchers leave the scene's counter alone, so its readers have
  // nothing to redo for them.
  if (watchersBelow_ != 0) ++owner_->scene().watchedPoseEdits_;
  Invalidate();
}

// Stopping at a stale node is correct because ComputeWorld reads the parent's pose before it marks
// its own valid: a valid child implies valid ancestors.
void Transform::Invalidate() {
  if (!world_.valid) return;
  world_.valid = false;
  for (Transform* c : children_) c->Invalidate();
}

// Reading the parent's pose may recurse upwards until a valid pose or the root is found. The stamp
// is the larger of the two: own stamp 5 under a parent pose stamped 9 gives 9.
const Transform::World& Transform::ComputeWorld() const {
  if (parent_) {
    const World& p = parent_->world();
    // With a plain parent at x = 1, unrotated and scaled by 2, a local x of 3 lands at 1 + 2 * 3 =
    // 7. Under shear the position still comes out exactly through the parents, while rotation and
    // scale below are just products.
    world_.position = p.plain ? p.position + p.rotation * (p.scale * localPosition_) : parent_->TransformPoint(localPosition_);
    world_.rotation = p.rotation * localRotation_;
    world_.scale = p.scale * localScale_;
    world_.stamp = std::max(stamp_, p.stamp);
    // The parent's scale is tested, not this one's own: a scale of (1, 2, 1) leaves its own node
    // plain but makes each child not plain.
    const Vector3& s = parent_->localScale_;
    world_.plain = p.plain && s.x == s.y && s.y == s.z;
  } else {
    world_.position = localPosition_;
    world_.rotation = localRotation_;
    world_.scale = localScale_;
    world_.stamp = stamp_;
    // A root is plain by definition, which is what ends the recursion of the point conversions and
    // lets them use parent_ without a null test.
    world_.plain = true;
  }
  world_.valid = true;
  return world_;
}

// The count is kept on each ancestor too, so Touch learns from one field whether a watcher sits
// anywhere below. SetParent carries the counts over when a branch moves.
void Transform::AddPoseWatcher() {
  for (Transform* t = this; t; t = t->parent_) ++t->watchersBelow_;
}

void Transform::RemovePoseWatcher() {
  for (Transform* t = this; t; t = t->parent_) --t->watchersBelow_;
}

uint64_t Transform::editEpoch() { return g_transformStamp.load(std::memory_order_relaxed); }

void Transform::SetPosition(const Vector3& p) {
  localPosition_ = parent_ ? parent_->InverseTransformPoint(p) : p;
  Touch();
}

void Transform::SetRotation(const Quaternion& q) {
  // Normalizing stops rounding errors from building up over many small rotations.
  localRotation_ = glm::normalize(parent_ ? glm::inverse(parent_->rotation()) * q : q);
  Touch();
}

void Transform::SetLocalPosition(const Vector3& p) {
  localPosition_ = p;
  Touch();
}
void Transform::SetLocalRotation(const Quaternion& q) {
  localRotation_ = glm::normalize(q);
  Touch();
}
void Transform::SetLocalScale(const Vector3& s) {
  localScale_ = s;
  Touch();
}
// The order is free, since a transform's position does not depend on its own rotation. Both calls
// take a stamp.
void Transform::SetPositionAndRotation(const Vector3& p, const Quaternion& q) {
  SetPosition(p);
  SetRotation(q);
}

namespace {
// An axis scaled to nothing cannot be inverted, so it yields 0 instead of infinity: (4, 4, 4) by
// (2, 0, 1) gives (2, 0, 4).
Vector3 DivideOrZero(const Vector3& v, const Vector3& s) {
  auto safeDiv = [](float a, float b) { return std::fabs(b) > 1e-12f ? a / b : 0.f; };
  return {safeDiv(v.x, s.x), safeDiv(v.y, s.y), safeDiv(v.z, s.z)};
}
}  // namespace

Vector3 Transform::TransformPoint(const Vector3& p) const {
  const World& w = world();
  if (w.plain) return w.position + w.rotation * (w.scale * p);
  // A non-uniform scale above shears this space: map through the parents.
  return parent_->TransformPoint(localPosition_ + localRotation_ * (localScale_ * p));
}

// Undoes TransformPoint in reverse order: offset, then rotation, then scale. In a sheared space
// the parents' part is undone first.
Vector3 Transform::InverseTransformPoint(const Vector3& p) const {
  const World& w = world();
  if (w.plain) return DivideOrZero(glm::inverse(w.rotation) * (p - w.position), w.scale);
  return DivideOrZero(glm::inverse(localRotation_) * (parent_->InverseTransformPoint(p) - localPosition_), localScale_);
}

// Subtracting the mapped origin cancels the translation but keeps scale and shear, unlike
// TransformDirection, which only rotates.
Vector3 Transform::TransformVector(const Vector3& v) const { return TransformPoint(v) - TransformPoint(Vec3::zero); }

// A local offset is rotated but not scaled, so its length is in world units.
void Transform::Translate(const Vector3& d, bool worldSpace) {
  SetPosition(position() + (worldSpace ? d : TransformDirection(d)));
}

void Transform::Rotate(const Vector3& e, bool worldSpace) {
  Quaternion r = Quat::Euler(e);
  // Multiplying on the left turns about the world axes, on the right about the transform's own
  // axes.
  if (worldSpace)
    SetRotation(r * rotation());
  else
    SetLocalRotation(localRotation_ * r);
}

void Transform::LookAt(const Vector3& p, const Vector3& up) {
  Vector3 d = p - position();
  // Closer than about 1e-6 units there is no usable direction, and the rotation stays as it was.
  if (glm::length2(d) > 1e-12f) SetRotation(Quat::LookRotation(d, up));
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
  if (parent == parent_ || parent == this) return;
  // A cycle would make every walk up the parents endless, so it is refused before anything is
  // changed.
  for (Transform* p = parent; p; p = p->parent_)
    if (p == this) {
      Debug::LogError("SetParent: '" + owner_->name() + "' cannot become a child of its own descendant");
      return;
    }
  // Read before the links change, because the world pose is derived from the old parent.
  Vector3 wp = position();
  Quaternion wr = rotation();
  Vector3 ws = lossyScale();
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    // A branch with 3 watchers takes 3 off each old ancestor here and adds 3 to each new one
    // below.
    for (Transform* p = parent_; p; p = p->parent_) p->watchersBelow_ -= watchersBelow_;
  }
  // parent_ still names the old parent here, so this reads the old chain; it has to stay ahead of
  // the assignment.
  bool wasActive = owner_->activeInHierarchy();
  parent_ = parent;
  if (parent_) {
    for (Transform* p = parent_; p; p = p->parent_) p->watchersBelow_ += watchersBelow_;
    parent_->children_.push_back(this);
    // A child lives in its parent's scene.
    if (&parent_->owner_->scene() != &owner_->scene()) Lifecycle::MoveToScene(*owner_, parent_->owner_->scene());
  }
  // Without this step the local values are kept and the world pose follows the new parent.
  if (worldPositionStays) {
    localPosition_ = parent_ ? parent_->InverseTransformPoint(wp) : wp;
    localRotation_ = glm::normalize(parent_ ? glm::inverse(parent_->rotation()) * wr : wr);
    Vector3 ps = parent_ ? parent_->lossyScale() : Vector3(1.f);
    // Falls back to the world scale, not to 0 as DivideOrZero does, so a flattened parent does not
    // wipe out the child's scale. World 3 under parent 2 gives 1.5; under parent 0 it stays 3.
    auto safeDiv = [](float a, float b) { return std::fabs(b) > 1e-12f ? a / b : a; };
    localScale_ = {safeDiv(ws.x, ps.x), safeDiv(ws.y, ps.y), safeDiv(ws.z, ps.z)};
  }
  Touch();
  for (Transform* c : children_) c->Touch();
  bool nowActive = owner_->activeInHierarchy();
  // Hooks run last, when links, scene and pose are already the new ones, and only if the effective
  // state really changed.
  if (!Lifecycle::IsPending(*owner_)) {
    if (wasActive && !nowActive) Lifecycle::Deactivate(*owner_);
    if (!wasActive && nowActive) Lifecycle::Activate(*owner_);
  }
}

Transform& Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return *t;
}

// Empty parts and "." are skipped, so "./Arm//Hand/" equals "Arm/Hand", and an empty path returns
// this transform itself.
Transform* Transform::Find(std::string_view path) const {
  const Transform* cur = this;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    const Transform* next = nullptr;
    // The first live child of that name is taken without backtracking: if a second "Arm" holds the
    // "Hand", the search still returns null.
    for (Transform* c : cur->children_)
      if (c->owner_->IsAlive() && c->owner_->name() == part) {
        next = c;
        break;
      }
    if (!next) return nullptr;
    cur = next;
  }
  return const_cast<Transform*>(cur);
}

// A transform counts as a child of itself.
bool Transform::IsChildOf(const Transform& other) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == &other) return true;
  return false;
}

int Transform::GetSiblingIndex() const {
  if (!parent_) return 0;
  auto& s = parent_->children_;
  return static_cast<int>(std::find(s.begin(), s.end(), this) - s.begin());
}

// ---- GameObject --------------------------------------------------------------

GameObject::GameObject(std::string name, Scene& scene) : name_(std::move(name)), scene_(&scene), transform_(*this) {}

GameObject::~GameObject() = default;

GameObject& GameObject::Create(std::string name, Transform* parent) {
  Scene& scene = parent ? parent->gameObject().scene() : Device::Current().scenes().targetScene();
  auto go = std::make_unique<GameObject>(std::move(name), scene);
  GameObject& ref = *go;
  // The scene owns the object from here on. Moving the unique_ptr does not move the object, so ref
  // stays valid.
  scene.objects_.push_back(std::move(go));
  if (parent) ref.transform_.SetParent(parent, false);
  return ref;
}

Device& GameObject::device() const { return scene_->device(); }

bool GameObject::isPersistent() const { return scene_->isPersistentScene(); }

bool GameObject::activeInHierarchy() const {
  for (const Transform* t = &transform_; t; t = t->parent())
    if (!t->gameObject().activeSelf_) return false;
  return true;
}

void GameObject::SetActive(bool active) {
  if (active == activeSelf_ || !IsAlive()) return;
  // Under an inactive ancestor the effective state cannot change, so only the flag is stored and a
  // later Activate or Deactivate from above takes it into account.
  bool parentActive = !transform_.parent() || transform_.parent()->gameObject().activeInHierarchy();
  activeSelf_ = active;
  if (!parentActive || pendingLifecycle_) return;
  if (active)
    Lifecycle::Activate(*this);
  else
    Lifecycle::Deactivate(*this);
}

// The owner and hook fields are filled before Awake runs, as it may use them. On an inactive or
// pending object Awake is left to Activate, which finds awoken_ still false.
Component& GameObject::Attach(std::unique_ptr<Component> c, uint32_t hooks, const char* typeName) {
  c->owner_ = this;
  c->hooks_ = hooks;
  c->typeName_ = typeName;
  Component& ref = *c;
  components_.push_back(std::move(c));
  if (!pendingLifecycle_ && activeInHierarchy()) {
    ref.awoken_ = true;
    ref.Awake();
    // Awake may have destroyed the component or switched it or its object off, so each condition
    // is read afresh.
    if (ref.IsAlive() && ref.enabled_ && activeInHierarchy()) Lifecycle::EnableComponent(ref);
  }
  return ref;
}

GameObject* GameObject::Find(std::string_view name) {
  GameObject* found = nullptr;
  detail::ForEachObject([&](GameObject& go) {
    if (go.activeInHierarchy() && go.name() == name) found = &go;
    return found != nullptr;
  });
  return found;
}

GameObject* GameObject::FindWithTag(std::string_view tag) {
  GameObject* found = nullptr;
  detail::ForEachObject([&](GameObject& go) {
    if (go.activeInHierarchy() && go.tag() == tag) found = &go;
    return found != nullptr;
  });
  return found;
}

std::vector<GameObject*> GameObject::FindGameObjectsWithTag(std::string_view tag) {
  std::vector<GameObject*> out;
  detail::ForEachObject([&](GameObject& go) {
    if (go.activeInHierarchy() && go.tag() == tag) out.push_back(&go);
    return false;
  });
  return out;
}

// ---- Lifecycle -----------------------------------------------------------------

void Lifecycle::MarkPending(GameObject& go, bool pending) {
  // While this is set, SetActive, SetParent and Attach change state without running hooks.
  go.pendingLifecycle_ = pending;
  for (Transform* c : go.transform_.children_) MarkPending(c->gameObject(), pending);
}

bool Lifecycle::IsPending(const GameObject& go) { return go.pendingLifecycle_; }

// The flag goes up before OnEnable, so a nested call does nothing.
void Lifecycle::EnableComponent(Component& c) {
  if (c.enabledCalled_) return;
  c.enabledCalled_ = true;
  c.OnEnable();
  // OnEnable may have destroyed or disabled its own component; registering it now would undo that
  // removal.
  if (!c.IsAlive() || !c.enabledCalled_) return;
  Device& d = c.gameObject().device();
  d.AddHooks(c);
  if (!c.started_) d.QueueStart(c);
}

// Acts only after a matching enable, which keeps OnEnable and OnDisable in pairs. The device's
// hooks are gone before OnDisable runs.
void Lifecycle::DisableComponent(Component& c) {
  if (!c.enabledCalled_) return;
  c.enabledCalled_ = false;
  c.gameObject().device().RemoveHooks(c);
  c.OnDisable();
}

void Lifecycle::Activate(GameObject& go) {
  if (!go.IsAlive() || !go.activeInHierarchy()) return;
  // Index loops: a hook may add components or children.
  for (size_t i = 0; i < go.components_.size(); ++i) {
    Component& c = *go.components_[i];
    if (!c.IsAlive()) continue;
    // Awake runs once in a component's life; later activations go straight to enabling.
    if (!c.awoken_) {
      c.awoken_ = true;
      c.Awake();
    }
    // If a hook switched the object off or destroyed it, the rest of the walk is dropped;
    // components not yet awoken wait for the next activation.
    if (!go.IsAlive() || !go.activeInHierarchy()) return;
    if (c.IsAlive() && c.enabled_) EnableComponent(c);
    if (!go.IsAlive() || !go.activeInHierarchy()) return;
  }
  for (size_t i = 0; i < go.transform_.children_.size(); ++i) {
    GameObject& child = go.transform_.children_[i]->gameObject();
    if (child.activeSelf_) Activate(child);
  }
}

void Lifecycle::StopRoutinesOf(Component& c) {
  for (auto& r : c.gameObject().device().routines())
    if (r->host.raw() == &c && !r->done) RoutineStop(*r);
}

void Lifecycle::Deactivate(GameObject& go) {
  for (size_t i = 0; i < go.components_.size(); ++i) {
    Component& c = *go.components_[i];
    DisableComponent(c);
    StopRoutinesOf(c);
  }
  for (size_t i = 0; i < go.transform_.children_.size(); ++i) {
    GameObject& child = go.transform_.children_[i]->gameObject();
    // A child that is off by its own flag was already disabled, together with its branch.
    if (child.activeSelf_) Deactivate(child);
  }
}

// Tokens are cleared only after the children are done, so an object and its parent still read as
// alive during OnDisable. Inactive children are killed too.
void Lifecycle::Kill(GameObject& go) {
  if (go.destroyQueued_) return;
  go.destroyQueued_ = true;
  for (size_t i = 0; i < go.components_.size(); ++i) {
    Component& c = *go.components_[i];
    DisableComponent(c);
    StopRoutinesOf(c);
  }
  for (size_t i = 0; i < go.transform_.children_.size(); ++i) Kill(go.transform_.children_[i]->gameObject());
  for (auto& c : go.components_) c->MarkDead();
  go.transform_.MarkDead();
  go.MarkDead();
}

void Lifecycle::Kill(Component& c) {
  DisableComponent(c);
  StopRoutinesOf(c);
  c.MarkDead();
}

// Components that never awoke get no OnDestroy, and clearing the flag keeps a second pass from
// calling it again.
void Lifecycle::RunOnDestroy(GameObject& go) {
  for (size_t i = 0; i < go.components_.size(); ++i) {
    Component& c = *go.components_[i];
    if (c.awoken_) c.OnDestroy();
    c.awoken_ = false;
  }
  for (size_t i = 0; i < go.transform_.children_.size(); ++i) RunOnDestroy(go.transform_.children_[i]->gameObject());
}

// Takes the pointer out of the parent's list so that a surviving parent does not keep it. The
// cached pose was built on that parent and must go stale.
void Lifecycle::Detach(GameObject& go) {
  Transform* p = go.transform_.parent_;
  if (p) {
    auto& sib = p->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), &go.transform_), sib.end());
    go.transform_.parent_ = nullptr;
    go.transform_.Invalidate();
  }
}

// A scene's list is flat and owns children as well as roots, so each descendant is moved one by
// one. Addresses do not change.
void Lifecycle::MoveToScene(GameObject& go, Scene& to) {
  Scene& from = *go.scene_;
  if (&from == &to) return;
  ++from.watchedPoseEdits_;
  ++to.watchedPoseEdits_;
  ++from.membershipChanges_;
  ++to.membershipChanges_;
  auto it = std::find_if(from.objects_.begin(), from.objects_.end(), [&](auto& p) { return p.get() == &go; });
  if (it != from.objects_.end()) {
    to.objects_.push_back(std::move(*it));
    // The iterator still holds, since the push went into the other scene's list; this drops the
    // emptied pointer.
    from.objects_.erase(it);
  }
  go.scene_ = &to;
  for (Transform* c : go.transform_.children_) MoveToScene(c->gameObject(), to);
}

void Destroy(GameObject* obj, float delay) {
  if (!obj || !obj->IsAlive()) return;
  Device& d = obj->device();
  if (delay > 0.f) {
    // The queue gets a weak Ref, which reads as missing if the object dies earlier. A delay of 2
    // at time 10 falls due at 12.
    d.DestroyLater(Ref<Object>(static_cast<Object*>(obj)), d.time().time + delay);
    return;
  }
  Lifecycle::Kill(*obj);
  d.QueueDestroy(obj);
}

void Destroy(Component* c, float delay) {
  if (!c || !c->IsAlive()) return;
  Device& d = c->gameObject().device();
  if (delay > 0.f) {
    d.DestroyLater(Ref<Object>(static_cast<Object*>(c)), d.time().time + delay);
    return;
  }
  Lifecycle::Kill(*c);
  d.QueueDestroy(c);
}

// The root is moved even when a child was passed, because a child has to live in its parent's
// scene.
void DontDestroyOnLoad(GameObject& obj) {
  GameObject& root = obj.transform().root().gameObject();
  if (&root != &obj) Debug::LogWarning("DontDestroyOnLoad only works for root objects; keeping '" + root.name() + "'");
  Lifecycle::MoveToScene(root, root.device().scenes().persistentScene());
}

}  // namespace Kelt

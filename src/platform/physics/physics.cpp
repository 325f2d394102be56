/*
 * Backs colliders, rigid bodies and physics queries with one Bullet world per scene. Enabling a
 * component adds it to its scene's PhysicsWorldImpl, which keeps a record for it and hangs that
 * record on the Bullet object's user pointer, so callbacks can find their way back to the
 * component. A step copies settings and Transform edits into Bullet, simulates, writes the poses
 * of moving bodies back, and only then compares the touching pairs with those of the previous step
 * to send events. The PhysicsWorld queries first sync edited Transforms, so they see poses set
 * earlier in the same frame. Gravity, the layer matrix and the trigger default are kept per device
 * and shared by its worlds.
 */
#include "platform/physics/physics.h"

#include "platform/physics/character_controller.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/physics/physics_internal.h"
#include "platform/engine/time.h"

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_set>

namespace Kelt {

// ---- Layers ---------------------------------------------------------------------

namespace {
// The index is the layer number, and so also the bit in a LayerMask: "Player" is entry 8, which
// makes its mask 1 << 8 = 256.
constexpr std::array<std::string_view, 32> kLayerNames = {
    "Default", "TransparentFX", "Ignore Raycast", "", "Water", "UI", "", "",
    "Player", "Remote", "BodyPart", "AI", "Projectile", "Pickup", "Trigger", "Level",
    "Ragdoll", "Ladder", "", "", "", "", "", "",
    "", "", "", "", "", "", "", ""};
}

// Gives -1 for an empty or unknown name, so a caller must test the sign before shifting by the
// result.
int LayerMask::NameToLayer(std::string_view name) {
  if (name.empty()) return -1;
  for (int i = 0; i < 32; ++i)
    if (kLayerNames[static_cast<size_t>(i)] == name) return i;
  return -1;
}

std::string_view LayerMask::LayerToName(int layer) {
  return layer >= 0 && layer < 32 ? kLayerNames[static_cast<size_t>(layer)] : std::string_view{};
}

// Names that match no layer are skipped without an error. GetMask({"Player", "AI"}) sets bits 8
// and 11, which is 256 + 2048 = 2304. The shift is done unsigned so that layer 31 does not
// overflow a signed int.
LayerMask LayerMask::GetMask(std::initializer_list<std::string_view> names) {
  int32_t m = 0;
  for (auto n : names)
    if (int l = NameToLayer(n); l >= 0) m |= static_cast<int32_t>(1u << l);
  return LayerMask(m);
}

// The number is read as 64 bits and then cut to 32, so a mask written as 4294967295 is accepted
// and becomes -1, meaning all layers. In an array, entries that are not strings or not known names
// are skipped; any other kind of value throws.
void from_json(const Json& j, LayerMask& m) {
  if (j.is_number_integer()) {
    m.value = static_cast<int32_t>(j.get<int64_t>());
  } else if (j.is_array()) {
    int32_t v = 0;
    for (auto& n : j)
      if (n.is_string())
        if (int l = LayerMask::NameToLayer(n.get<std::string>()); l >= 0) v |= static_cast<int32_t>(1u << l);
    m.value = v;
  } else {
    throw std::invalid_argument("a layer mask is a number or an array of layer names");
  }
}

// ---- Per-device settings -------------------------------------------------------------

namespace {
// Worlds do not get told about a change of gravity. They compare `version` with the one they last
// applied, so code that writes gravity must also raise it, as SetGravity does.
struct PhysicsSettings {
  Vector3 gravity{0.f, -9.81f, 0.f};
  bool queriesHitTriggers = true;
  std::array<uint32_t, 32> layerIgnore{};  // bit j of [i]: layers i and j do not collide
  // Starts above the 0 that a new world holds, so the world's first SyncSettings takes the gravity
  // over.
  uint32_t version = 1;
};
DeviceStatic<PhysicsSettings> g_settings;

inline btVector3 ToBt(const Vector3& v) { return {v.x, v.y, v.z}; }
inline Vector3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion ToBt(const Quaternion& q) { return {q.x, q.y, q.z, q.w}; }
// Quaternion's constructor takes w first while Bullet's takes it last, which is why the two
// conversions list the components in different orders.
inline Quaternion FromBt(const btQuaternion& q) { return Quaternion(q.w(), q.x(), q.y(), q.z()); }
inline btTransform ToBt(const Vector3& p, const Quaternion& q) { return btTransform(ToBt(q), ToBt(p)); }

// Atomic, so colliders constructed on different threads still get different ids. Ids are 32 bits
// wide because two of them are packed into one 64-bit pair key.
std::atomic<uint32_t> g_nextColliderId{1};

// The two explicit choices win; any other value falls back to the device's own default.
bool HitsTriggers(QueryTriggerInteraction q, Device& d) {
  if (q == QueryTriggerInteraction::Collide) return true;
  if (q == QueryTriggerInteraction::Ignore) return false;
  return g_settings.get(d).queriesHitTriggers;
}
}  // namespace

// ---- World internals ---------------------------------------------------------------------

enum class ObjClass : uint8_t { Trigger, Static, Mover, Body };

// Common base of the two records that a Bullet user pointer can lead to. The pointer is void, so
// it must be stored as PhysObj*, cast back to PhysObj* and only then, depending on isBody, down to
// a Handle or a Body.
struct PhysObj {
  bool isBody = false;
};

// The Bullet side of one collider, living from Add to Remove. It is either standalone, with its
// own `object`, or part of a `body`; with neither, no shape could be made for it yet.
struct Collider::Handle : PhysObj {
  PhysicsWorldImpl* world = nullptr;
  Collider* collider = nullptr;
  std::unique_ptr<btCollisionShape> shape;
  // Points into the vertices and indices of `mesh` without copying them, and the shape in turn
  // points to this array. Both must therefore stay alive for as long as the shape is in use.
  std::unique_ptr<btTriangleIndexVertexArray> meshArray;
  std::shared_ptr<const TriangleMesh> mesh;
  std::unique_ptr<btCollisionObject> object;  // standalone only
  Rigidbody::Body* body = nullptr;             // when part of a body
  btTransform offset = btTransform::getIdentity();  // centre within the object (scaled)
  // Change stamp of the Transform when its pose was last copied to Bullet. While the two are
  // equal, SyncAll leaves the collider alone.
  uint64_t stamp = 0;
  Vector3 scale{1.f};
  // The collider's shapeVersion_ at the time of placing; a difference makes SyncAll build the
  // shape anew.
  uint32_t shapeVersion = 0;
  ObjClass cls = ObjClass::Mover;
  bool actor = false;       // a character controller: sets off triggers like a body
  bool movingTrigger = false;  // a trigger with a Rigidbody: sets off on any collider
  bool trigger = false;     // isTrigger when placed
  float ccRadius = 0.f, ccHeight = 0.f;  // controller capsule as last shaped
  Vector3 ccCenter{0.f};
  // Own position in the world's `handles`, which lets Remove swap with the last entry instead of
  // searching.
  size_t index = 0;
};

// The Bullet side of one Rigidbody. Its compound holds plain pointers to shapes that the child
// handles own, so a shape has to leave the compound before its handle frees it.
struct Rigidbody::Body : PhysObj {
  PhysicsWorldImpl* world = nullptr;
  Rigidbody* rb = nullptr;
  btCompoundShape compound{false};
  std::unique_ptr<btSphereShape> placeholder;
  std::unique_ptr<btRigidBody> body;
  std::vector<Collider::Handle*> children;
  uint64_t stamp = 0;
  bool ghost = true;  // no solid collider: moves, but touches nothing
  bool dirty = true;
  // Authored fields as last applied (game code may write them directly).
  bool kinematic = false, gravity = true, detect = true;
  float mass = 1.f, drag = 0.f, angularDrag = 0.f;
  int ccdMode = 0;
  // Compares the public fields with the copies taken by the last RebuildBody. This is how a direct
  // write such as rb->mass = 5 is noticed without a setter call.
  bool Changed() const {
    return kinematic != rb->isKinematic || gravity != rb->useGravity || detect != rb->detectCollisions ||
           mass != rb->mass || drag != rb->drag || angularDrag != rb->angularDrag ||
           ccdMode != rb->collisionDetectionMode;
  }
  size_t index = 0;
};

namespace {
// Objects without a record count as Static. Bodies are Body whether kinematic or not; PairAllowed
// separates those two later.
ObjClass ClassOf(const btCollisionObject* o) {
  auto* p = static_cast<const PhysObj*>(o->getUserPointer());
  if (!p) return ObjClass::Static;
  if (p->isBody) return ObjClass::Body;
  return static_cast<const Collider::Handle*>(p)->cls;
}
// For a body, childIndex selects the child whose shape was touched. That works because RebuildBody
// adds the shapes in the order of `children`, so the two lists must stay in step. An index out of
// range falls back to the first child, and a body without children gives null.
Collider* ColliderOf(const btCollisionObject* o, int childIndex) {
  auto* p = static_cast<const PhysObj*>(o->getUserPointer());
  if (!p) return nullptr;
  if (!p->isBody) return static_cast<const Collider::Handle*>(p)->collider;
  auto* b = static_cast<const Rigidbody::Body*>(p);
  if (childIndex >= 0 && static_cast<size_t>(childIndex) < b->children.size())
    return b->children[static_cast<size_t>(childIndex)]->collider;
  return b->children.empty() ? nullptr : b->children.front()->collider;
}
int LayerOfObject(const btCollisionObject* o) {
  auto* p = static_cast<const PhysObj*>(o->getUserPointer());
  if (!p) return 0;
  if (p->isBody) return static_cast<const Rigidbody::Body*>(p)->rb->gameObject().layer();
  return static_cast<const Collider::Handle*>(p)->collider->gameObject().layer();
}
// Sorts the two ids so that both orders give one key: PairKey(7, 3) and PairKey(3, 7) are both 3
// << 32 | 7.
uint64_t PairKey(uint32_t a, uint32_t b) {
  if (a > b) std::swap(a, b);
  return (static_cast<uint64_t>(a) << 32) | b;
}
}  // namespace

// Owns the Bullet world of one scene and the records of the colliders and bodies in it. Members
// are built in the order they are declared, so config, dispatcher, broadphase and solver must stay
// above `world`, which is constructed from their addresses.
struct PhysicsWorldImpl {
  // Asked by the broadphase when two boxes start to overlap, before a pair is cached.
  struct PairFilter : btOverlapFilterCallback {
    PhysicsWorldImpl* w = nullptr;
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
      return w->PairAllowed(static_cast<const btCollisionObject*>(p0->m_clientObject),
                            static_cast<const btCollisionObject*>(p1->m_clientObject));
    }
  };
  // Asked again for cached pairs in each step. The broadphase filter only sees pairs as they form,
  // so without this second test a changed layer rule or detectCollisions would not reach pairs
  // that already overlap.
  struct Dispatcher : btCollisionDispatcher {
    using btCollisionDispatcher::btCollisionDispatcher;
    PhysicsWorldImpl* w = nullptr;
    bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override {
      return w->PairAllowed(a, b) && btCollisionDispatcher::needsCollision(a, b);
    }
  };

  struct TriggerPair {
    // Trigger id in the high half and the other collider's id in the low half. PairKey is not used
    // here, because the halves must tell which side is the trigger.
    uint64_t key;
    Ref<Collider> trigger;
    Ref<Collider> other;
    bool operator<(const TriggerPair& o) const { return key < o.key; }
  };
  struct ContactPair {
    // Made with PairKey, so it does not depend on which object Bullet lists first.
    uint64_t key;
    Ref<Collider> a, b;
    ContactPoint contact;  // as seen by a
    Vector3 relativeVelocity{0.f};
    bool operator<(const ContactPair& o) const { return key < o.key; }
  };

  PhysicsWorld* owner = nullptr;
  Scene* scene = nullptr;
  btDefaultCollisionConfiguration config;
  Dispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  PairFilter filter;

  std::vector<Collider::Handle*> handles;
  std::vector<Rigidbody::Body*> bodies;
  // PairKeys set through IgnoreCollision. Remove does not touch them, so a collider that is
  // disabled and enabled again in this world still ignores the same partners.
  std::unordered_set<uint64_t> ignored;
  // In DispatchEvents `triggers` becomes the accepted state, `triggersNow` is what this step found
  // and the scratch list holds the previous state. They are members so that their memory is reused
  // from step to step.
  std::vector<TriggerPair> triggers, triggersNow, scratchTriggers;
  std::vector<ContactPair> contacts, contactsNow, scratchContacts;
  Vector3 gravity{0.f};
  uint32_t settingsVersion = 0;
  bool shapesDirty = false;  // a collider's shape changed since the last sync

  // Transform-edit detection: every Transform edit advances one global
  // epoch, so idle queries skip the scan when it has not moved.
  uint64_t lastEpoch = 0;

  // Queries reuse these.
  btSphereShape querySphere{0.5f};
  // Has no user pointer on purpose: OverlapCb tells the probe from a real collider by that.
  btCollisionObject queryObject;

  // The filter and the dispatcher keep a plain pointer to this object, and `world` points to its
  // sibling members, so the object must stay where it was constructed.
  PhysicsWorldImpl(PhysicsWorld& o, Scene& s) : owner(&o), scene(&s) {
    filter.w = this;
    dispatcher.w = this;
    world.getPairCache()->setOverlapFilterCallback(&filter);
    world.getDispatchInfo().m_allowedCcdPenetration = 0.001f;
    queryObject.setCollisionShape(&querySphere);
  }

  ~PhysicsWorldImpl() {
    // Colliders and bodies may outlive the world (scene teardown order):
    // detach them so they do not reach back.
    for (auto* b : bodies) {
      // Bodies go before handles, since their compounds point to shapes that the handles own.
      // Clearing body_ and handle_ is what keeps the component destructors from calling into a
      // world that is gone.
      world.removeRigidBody(b->body.get());
      b->rb->body_ = nullptr;
      delete b;
    }
    for (auto* h : handles) {
      if (h->object) world.removeCollisionObject(h->object.get());
      h->collider->handle_ = nullptr;
      delete h;
    }
  }

  // Decides whether two Bullet objects may interact at all. A trigger pairs with live bodies and
  // controllers, with other movers only if it has a Rigidbody itself, and never with static
  // colliders or other triggers. A solid pair needs at least one dynamic body, both sides live,
  // and neither the layer matrix nor an ignored collider pair against it. A kinematic platform and
  // a wall, for example, never pair.
  bool PairAllowed(const btCollisionObject* a, const btCollisionObject* b) const {
    ObjClass ca = ClassOf(a), cb = ClassOf(b);
    if (ca == ObjClass::Trigger || cb == ObjClass::Trigger) {
      ObjClass other = ca == ObjClass::Trigger ? cb : ca;
      if (other == ObjClass::Trigger || other == ObjClass::Static) return false;
      if (other == ObjClass::Mover) {
        auto* t = static_cast<const Collider::Handle*>(
            static_cast<const PhysObj*>((ca == ObjClass::Trigger ? a : b)->getUserPointer()));
        auto* o = static_cast<const Collider::Handle*>(
            static_cast<const PhysObj*>((ca == ObjClass::Trigger ? b : a)->getUserPointer()));
        // A plain moving collider has no body of its own, so it sets off only a trigger that sits
        // under a Rigidbody; a controller sets off both kinds.
        if (!o->actor && !t->movingTrigger) return false;
      }
      if (other == ObjClass::Body) {
        auto* body = static_cast<const Rigidbody::Body*>(
            static_cast<const PhysObj*>((ca == ObjClass::Trigger ? b : a)->getUserPointer()));
        if (body->ghost || !body->rb->detectCollisions) return false;
      }
      return !IgnoredPair(a, b);
    }
    if (ca != ObjClass::Body && cb != ObjClass::Body) return false;
    auto dynamicBody = [](const btCollisionObject* o) {
      auto* p = static_cast<const PhysObj*>(o->getUserPointer());
      if (!p || !p->isBody) return false;
      auto* body = static_cast<const Rigidbody::Body*>(p);
      return !body->rb->isKinematic;
    };
    // Colliders outside a body always count as live. A body does not if it has no solid collider
    // or has detectCollisions off.
    auto live = [](const btCollisionObject* o) {
      auto* p = static_cast<const PhysObj*>(o->getUserPointer());
      if (!p || !p->isBody) return true;
      auto* body = static_cast<const Rigidbody::Body*>(p);
      return !body->ghost && body->rb->detectCollisions;
    };
    if (!live(a) || !live(b)) return false;
    if (!dynamicBody(a) && !dynamicBody(b)) return false;
    const auto& ign = g_settings.get(scene->device()).layerIgnore;
    int la = LayerOfObject(a), lb = LayerOfObject(b);
    // One lookup is enough because IgnoreLayerCollision writes both directions. The shift binds
    // tighter than the &, so this tests bit lb of row la.
    if (ign[static_cast<size_t>(la & 31)] >> (lb & 31) & 1u) return false;
    return !IgnoredPair(a, b);
  }

  // Bullet pairs whole objects, so a body stands for all its children here: one ignored
  // combination rules out the pair of objects. If a body has colliders 5 and 6 and the pair (6, 9)
  // is ignored, collider 9 passes through 5 as well. Up to 16 children of each side are compared.
  bool IgnoredPair(const btCollisionObject* a, const btCollisionObject* b) const {
    if (ignored.empty()) return false;
    auto idsOf = [](const btCollisionObject* o, uint32_t* out, int cap) {
      auto* p = static_cast<const PhysObj*>(o->getUserPointer());
      if (!p) return 0;
      if (!p->isBody) {
        out[0] = static_cast<const Collider::Handle*>(p)->collider->colliderId();
        return 1;
      }
      int n = 0;
      for (auto* h : static_cast<const Rigidbody::Body*>(p)->children)
        if (n < cap) out[n++] = h->collider->colliderId();
      return n;
    };
    uint32_t ia[16], ib[16];
    int na = idsOf(a, ia, 16), nb = idsOf(b, ib, 16);
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nb; ++j)
        if (ignored.count(PairKey(ia[i], ib[j]))) return true;
    return false;
  }

  // ---- Shapes ----

  std::unique_ptr<btCollisionShape> MakeShape(Collider& c, Collider::Handle& h, const Vector3& scale) {
    // The offset is a second result of this method: the primitive shapes and the controller set it
    // to their centre, while a mesh keeps the identity. Null comes back for an unknown collider
    // type or a mesh without triangles.
    h.offset = btTransform::getIdentity();
    const float maxScale = std::max({scale.x, scale.y, scale.z});
    if (auto* cc = dynamic_cast<CharacterController*>(&c)) {
      // A unit capsule scaled to size, so that height changes (crouching)
      // reshape it in place.
      auto s = std::make_unique<btCapsuleShape>(1.f, 2.f);
      ShapeController(*cc, h, *s);
      return s;
    }
    if (auto* b = dynamic_cast<BoxCollider*>(&c)) {
      // The lower limit keeps a box with a zero side from becoming a flat shape without volume.
      Vector3 half = glm::max(glm::abs(b->size * scale) * 0.5f, Vector3(0.001f));
      h.offset.setOrigin(ToBt(b->center * scale));
      auto s = std::make_unique<btBoxShape>(ToBt(half));
      // Bullet's usual margin of 0.04 would be thicker than a thin box. For a plate 0.02 m thick
      // the half extent is 0.01, so the margin becomes 0.005.
      s->setMargin(std::min(0.04f, std::min({half.x, half.y, half.z}) * 0.5f));
      return s;
    }
    if (auto* s = dynamic_cast<SphereCollider*>(&c)) {
      h.offset.setOrigin(ToBt(s->center * scale));
      // A sphere cannot be stretched, so the largest axis scale counts. With scale (1, 2, 1) a
      // radius of 0.5 becomes 1.
      return std::make_unique<btSphereShape>(std::max(0.001f, s->radius * maxScale));
    }
    // The height includes both round ends, while Bullet wants the cylinder between them. Radius
    // 0.5 and height 2 give a cylinder of 1; height 0.8 would give -0.2 and is held at 0, which
    // leaves a sphere. The radius follows the larger of the two scales across the axis.
    if (auto* cap = dynamic_cast<CapsuleCollider*>(&c)) {
      int dir = std::clamp(cap->direction, 0, 2);
      float axisScale = scale[dir];
      float sideScale = 0.f;
      for (int i = 0; i < 3; ++i)
        if (i != dir) sideScale = std::max(sideScale, scale[i]);
      float r = std::max(0.001f, cap->radius * sideScale);
      float cyl = std::max(0.f, cap->height * axisScale - 2.f * r);
      h.offset.setOrigin(ToBt(cap->center * scale));
      if (dir == 0) return std::make_unique<btCapsuleShapeX>(r, cyl);
      if (dir == 2) return std::make_unique<btCapsuleShapeZ>(r, cyl);
      return std::make_unique<btCapsuleShape>(r, cyl);
    }
    if (auto* m = dynamic_cast<MeshCollider*>(&c)) {
      // The handle takes its own share of the mesh, because the Bullet structures filled in below
      // only refer to its memory.
      h.mesh = m->mesh();
      h.meshArray.reset();
      if (!h.mesh || h.mesh->indices.size() < 3 || h.mesh->vertices.empty()) return nullptr;
      btIndexedMesh im;
      im.m_numTriangles = static_cast<int>(h.mesh->indices.size() / 3);
      im.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(h.mesh->indices.data());
      im.m_triangleIndexStride = 3 * sizeof(uint32_t);
      im.m_numVertices = static_cast<int>(h.mesh->vertices.size());
      im.m_vertexBase = reinterpret_cast<const unsigned char*>(h.mesh->vertices.data());
      im.m_vertexStride = sizeof(Vector3);
      im.m_indexType = PHY_INTEGER;
      im.m_vertexType = PHY_FLOAT;
      h.meshArray = std::make_unique<btTriangleIndexVertexArray>();
      h.meshArray->addIndexedMesh(im, PHY_INTEGER);
      auto s = std::make_unique<btBvhTriangleMeshShape>(h.meshArray.get(), true, true);
      // The scale goes on the shape and not into the vertices, so colliders of different scale can
      // share one mesh.
      if (scale != Vector3(1.f)) s->setLocalScaling(ToBt(scale));
      return s;
    }
    return nullptr;
  }

  // Position and rotation only. Scale is already in the shapes and offsets, as Bullet transforms
  // carry none.
  static btTransform PoseOf(const Transform& t) { return ToBt(t.position(), t.rotation()); }

  // The shape must be the unit capsule from MakeShape, with radius 1 and half cylinder 1, so the
  // scale vector directly states the wanted sizes. Radius 0.5 and height 1.8 give a half cylinder
  // of 0.4, and 2 * (0.4 + 0.5) is 1.8 again. The Transform's scale plays no part. The recorded cc
  // values tell PlaceNow when the controller has changed.
  static void ShapeController(const CharacterController& cc, Collider::Handle& h, btCollisionShape& shape) {
    float r = std::max(0.01f, cc.radius);
    float halfCyl = std::max(0.001f, cc.height * 0.5f - r);
    shape.setLocalScaling(btVector3(r, halfCyl, r));
    h.offset.setOrigin(ToBt(cc.center));
    h.ccRadius = cc.radius;
    h.ccHeight = cc.height;
    h.ccCenter = cc.center;
  }

  // ---- Colliders ----

  static Rigidbody* OwningBody(Collider& c) {
    for (Transform* t = &c.transform(); t; t = t->parent()) {
      // The nearest Rigidbody decides, even when it is disabled: the search then ends with null
      // and does not go on to one further up.
      if (auto* rb = t->gameObject().GetComponent<Rigidbody>()) return rb->isActiveAndEnabled() ? rb : nullptr;
    }
    return nullptr;
  }

  // Does nothing if the collider is already in a world, so enabling twice cannot create a second
  // handle.
  void Add(Collider& c) {
    if (c.handle_) return;
    auto* h = new Collider::Handle();
    h->world = this;
    h->collider = &c;
    c.handle_ = h;
    h->index = handles.size();
    handles.push_back(h);
    Place(*h);
  }

  // (Re)creates the collider's Bullet side: standalone or in its body.
  void Place(Collider::Handle& h) {
    Collider& c = *h.collider;
    Transform& t = c.transform();
    // These recorded values are what SyncAll compares with. They are taken before any early
    // return, so a collider without a shape is not placed again on every sync.
    h.scale = glm::abs(t.lossyScale());
    h.shapeVersion = c.shapeVersion_;
    h.trigger = c.isTrigger;
    h.stamp = t.changeStamp();
    h.shape = MakeShape(c, h, h.scale);
    // Triggers, meshes and controllers never become part of a compound; they stay separate objects
    // that follow their own Transform.
    Rigidbody* rb = c.isTrigger || dynamic_cast<MeshCollider*>(&c) || dynamic_cast<CharacterController*>(&c)
                        ? nullptr
                        : OwningBody(c);
    // The Rigidbody may be enabled but not yet in the world. The collider then stands alone for
    // now, and AddBody moves it over later.
    if (rb && rb->body_ && h.shape) {
      h.body = rb->body_;
      h.body->children.push_back(&h);
      h.body->dirty = true;
      RebuildBody(*h.body);
      return;
    }
    // The handle stays registered without a Bullet object. When a mesh is set later, the raised
    // shape version leads SyncAll back here.
    if (!h.shape) return;
    h.cls = c.isTrigger ? ObjClass::Trigger
                        : (dynamic_cast<MeshCollider*>(&c) || c.staticGeometry_ ? ObjClass::Static : ObjClass::Mover);
    h.actor = dynamic_cast<CharacterController*>(&c) != nullptr;
    h.movingTrigger = c.isTrigger && OwningBody(c) != nullptr;
    h.object = std::make_unique<btCollisionObject>();
    h.object->setCollisionShape(h.shape.get());
    h.object->setUserPointer(static_cast<PhysObj*>(&h));
    h.object->setWorldTransform(PoseOf(t) * h.offset);
    int flags = h.object->getCollisionFlags();
    if (h.cls == ObjClass::Static) flags |= btCollisionObject::CF_STATIC_OBJECT;
    else flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    // Bullet still computes contacts for the trigger, which CollectPairs needs, but does not push
    // anything apart.
    if (h.cls == ObjClass::Trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    h.object->setCollisionFlags(flags);
    // Bullet skips a pair when both objects sleep. An object that never sleeps keeps being tested
    // against bodies that have come to rest.
    h.object->setActivationState(DISABLE_DEACTIVATION);
    // The group masks are left open because PairFilter replaces Bullet's mask test.
    world.addCollisionObject(h.object.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
  }

  // Takes the collider's Bullet side away (the handle stays).
  void Unplace(Collider::Handle& h) {
    if (h.object) {
      world.removeCollisionObject(h.object.get());
      h.object.reset();
    }
    if (h.body) {
      auto& ch = h.body->children;
      ch.erase(std::remove(ch.begin(), ch.end(), &h), ch.end());
      h.body->dirty = true;
      // Empties the compound and fills it without this collider, so nothing refers to the shape
      // when it is freed below.
      RebuildBody(*h.body);
      h.body = nullptr;
    }
    h.shape.reset();
    h.meshArray.reset();
  }

  // Callbacks run inside this call through FireExitsFor and may add or remove colliders, so
  // callers must not keep Handle pointers across it.
  void Remove(Collider& c) {
    Collider::Handle* h = c.handle_;
    if (!h) return;
    Unplace(*h);
    // The last handle takes the free place, which changes the order. A loop over `handles` that
    // removes an entry must look at the same index again.
    handles[h->index] = handles.back();
    handles[h->index]->index = h->index;
    handles.pop_back();
    c.handle_ = nullptr;
    delete h;
    // Comes last, so callbacks already find the collider outside the world and the list in a
    // consistent state.
    FireExitsFor(c.colliderId());
  }

  // ---- Bodies ----

  void AddBody(Rigidbody& rb) {
    // Enters with no mass and an empty compound; RebuildBody then sets the real shape, mass and
    // flags and adds the body to the world.
    if (rb.body_) return;
    auto* b = new Rigidbody::Body();
    b->isBody = true;
    b->world = this;
    b->rb = &rb;
    rb.body_ = b;
    b->index = bodies.size();
    bodies.push_back(b);
    btRigidBody::btRigidBodyConstructionInfo info(0.f, nullptr, &b->compound);
    b->body = std::make_unique<btRigidBody>(info);
    b->body->setUserPointer(static_cast<PhysObj*>(b));
    b->body->setWorldTransform(PoseOf(rb.transform()));
    b->stamp = rb.transform().changeStamp();
    // The body is not in the Bullet world yet, so there is nothing to take out first.
    RebuildBody(*b, /*inWorld=*/false);
    // Brings in velocity that was set while there was no body, or that RemoveBody saved when the
    // component was last disabled.
    b->body->setLinearVelocity(ToBt(rb.pendingVelocity_));
    b->body->setAngularVelocity(ToBt(rb.pendingAngular_));
    // Colliders of this body that joined the world before it move into it.
    for (Collider* c : rb.GetComponentsInChildren<Collider>()) {
      if (!c->handle_ || c->handle_->body) continue;
      if (c->isTrigger || dynamic_cast<MeshCollider*>(c) || dynamic_cast<CharacterController*>(c)) continue;
      // A collider under a nested Rigidbody belongs to that one and is left to it.
      if (OwningBody(*c) != &rb) continue;
      // Unplace and Place instead of Remove and Add: the handle survives and the collider's
      // current trigger pairs do not end.
      Unplace(*c->handle_);
      Place(*c->handle_);
    }
  }

  void RemoveBody(Rigidbody& rb) {
    Rigidbody::Body* b = rb.body_;
    if (!b) return;
    // Saved so that disabling and enabling the component does not stop the body.
    rb.pendingVelocity_ = FromBt(b->body->getLinearVelocity());
    rb.pendingAngular_ = FromBt(b->body->getAngularVelocity());
    if (b->body->getBroadphaseHandle()) world.removeRigidBody(b->body.get());
    std::vector<Collider::Handle*> children = b->children;
    // Children are detached by hand, because Unplace would rebuild the body once for each of them
    // although it is about to be deleted.
    for (auto* h : children) {
      h->body = nullptr;
      h->shape.reset();
    }
    b->children.clear();
    bodies[b->index] = bodies.back();
    bodies[b->index]->index = b->index;
    bodies.pop_back();
    // Must be cleared before the children are placed again: Place tests body_, and a null there is
    // what makes them standalone.
    rb.body_ = nullptr;
    std::vector<uint32_t> ids;
    for (auto* h : children) ids.push_back(h->collider->colliderId());
    delete b;
    // Its colliders become standalone (their trigger pairs carry on).
    for (auto* h : children) Place(*h);
  }

  void RebuildBody(Rigidbody::Body& b, bool inWorld = true) {
    // Taken out and added again at the end, so Bullet sorts the body anew with its changed shape,
    // flags and mass.
    if (inWorld && b.body->getBroadphaseHandle()) world.removeRigidBody(b.body.get());
    while (b.compound.getNumChildShapes() > 0) b.compound.removeChildShapeByIndex(b.compound.getNumChildShapes() - 1);
    Rigidbody& rb = *b.rb;
    btTransform inv = PoseOf(rb.transform()).inverse();
    float smallest = 1e9f;
    for (auto* h : b.children) {
      // Pose of the collider relative to the body's Transform, followed by its own centre offset.
      // Both come from the Transforms, not from the pose Bullet currently holds.
      btTransform local = inv * PoseOf(h->collider->transform()) * h->offset;
      b.compound.addChildShape(local, h->shape.get());
      btVector3 mn, mx;
      h->shape->getAabb(btTransform::getIdentity(), mn, mx);
      btVector3 ext = mx - mn;
      // Ends as the thinnest side of any child, which decides below whether the body needs
      // sweeping.
      smallest = std::min({smallest, ext.x(), ext.y(), ext.z()});
    }
    b.ghost = b.children.empty();
    btCollisionShape* shape = &b.compound;
    // Bullet needs a shape even for a body that touches nothing. The small sphere also gives it an
    // inertia, and 0.1 is that sphere's diameter.
    if (b.ghost) {
      if (!b.placeholder) b.placeholder = std::make_unique<btSphereShape>(0.05f);
      shape = b.placeholder.get();
      smallest = 0.1f;
    }
    b.body->setCollisionShape(shape);
    // Both flags are cleared first, since the same body may have been kinematic or without
    // contacts before.
    int flags = b.body->getCollisionFlags() &
                ~(btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    // Held above zero because Bullet reads a mass of 0 as immovable; only a kinematic body is
    // given that on purpose.
    float mass = std::max(0.0001f, rb.mass);
    btVector3 inertia(0, 0, 0);
    if (rb.isKinematic) {
      flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
      mass = 0.f;
    } else {
      shape->calculateLocalInertia(mass, inertia);
    }
    if (b.ghost || !rb.detectCollisions) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    b.body->setCollisionFlags(flags);
    b.body->setMassProps(mass, inertia);
    b.body->updateInertiaTensor();
    // Drag D slows a body by about e^-D per second; Bullet's damping d keeps (1 - d) per second.
    b.body->setDamping(1.f - std::exp(-std::max(0.f, rb.drag)), 1.f - std::exp(-std::max(0.f, rb.angularDrag)));
    // A kinematic body is moved from outside and must not fall asleep, while a dynamic one starts
    // awake and may.
    b.body->setActivationState(rb.isKinematic ? DISABLE_DEACTIVATION : ACTIVE_TAG);
    // Small or explicitly continuous bodies sweep their motion each step.
    if (rb.collisionDetectionMode == 1 || smallest < 0.5f) {
      // A thinnest side of 0.2 m gives r = 0.1, so the sweep applies from 0.05 m of motion per
      // step and uses a sphere of radius 0.08.
      float r = std::max(0.01f, smallest * 0.5f);
      b.body->setCcdMotionThreshold(r * 0.5f);
      b.body->setCcdSweptSphereRadius(r * 0.8f);
    } else {
      // CcdBefore takes a threshold of 0 as "no sweep".
      b.body->setCcdMotionThreshold(0.f);
    }
    // Needs the mass set above, because Bullet stores gravity on the body as a force, acceleration
    // times mass.
    ApplyGravity(b);
    b.dirty = false;
    // This must cover each field that Changed compares. One left out would make the body look
    // changed, and be rebuilt, on every sync.
    b.kinematic = rb.isKinematic;
    b.gravity = rb.useGravity;
    b.detect = rb.detectCollisions;
    b.mass = rb.mass;
    b.drag = rb.drag;
    b.angularDrag = rb.angularDrag;
    b.ccdMode = rb.collisionDetectionMode;
    if (inWorld || b.body->getBroadphaseHandle() == nullptr)
      world.addRigidBody(b.body.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
  }

  void ApplyGravity(Rigidbody::Body& b) {
    if (b.rb->useGravity) {
      b.body->setFlags(b.body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
      b.body->setGravity(ToBt(gravity));
    } else {
      // The flag is needed besides the zero gravity: Bullet hands the world's gravity to bodies
      // without it, both in setGravity and when a body is added.
      b.body->setFlags(b.body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
      b.body->setGravity(btVector3(0, 0, 0));
    }
  }

  // ---- Transform sync ----

  bool AnythingMoved() {
    // Asking also consumes the answer: a second call without an edit in between gives false. The
    // epoch is shared by all scenes, so an edit in another one can cause a scan here too.
    uint64_t now = Transform::editEpoch();
    bool moved = now != lastEpoch;
    lastEpoch = now;
    return moved;
  }

  // Called at construction and at the start of each step, so a new gravity takes effect with the
  // next step. Bodies hold their own copy of gravity and are updated one by one.
  void SyncSettings() {
    const PhysicsSettings& s = g_settings.get(scene->device());
    if (s.version == settingsVersion) return;
    settingsVersion = s.version;
    if (s.gravity != gravity) {
      gravity = s.gravity;
      world.setGravity(ToBt(gravity));
      for (auto* b : bodies) ApplyGravity(*b);
    }
  }

  // Brings Bullet up to date with the components. `force` scans even when no Transform was edited;
  // Step uses it because direct writes to fields such as isTrigger or isKinematic do not advance
  // the epoch. Plain queries pass false and usually return at once.
  void SyncAll(bool force) {
    bool moved = AnythingMoved();
    if (!moved && !force && !shapesDirty) return;
    shapesDirty = false;
    Scene* mine = scene;
    for (size_t i = 0; i < handles.size(); ++i) {
      Collider::Handle& h = *handles[i];
      Collider& c = *h.collider;
      if (&c.gameObject().scene() != mine) {
        // Moved to another scene (kept across loads): join that world.
        Remove(c);
        PhysicsWorld::Of(c.gameObject().scene()).impl().Add(c);
        // Remove has put another handle at this index, so it is visited again. At i = 0 the
        // unsigned value wraps around and the loop's ++i brings it back to 0.
        --i;
        continue;
      }
      if (c.isTrigger != h.trigger) {
        // The role changed through the field: leave (ending its pairs) and join again.
        Remove(c);
        Add(c);
        --i;
        continue;
      }
      // Geometry marked static is not followed when its Transform changes; only a new shape
      // version moves it on.
      if (c.staticGeometry_ && h.object && h.shapeVersion == c.shapeVersion_) continue;
      const Transform& t = c.transform();
      uint64_t s = t.changeStamp();
      if (s == h.stamp && h.shapeVersion == c.shapeVersion_) continue;
      Vector3 scale = glm::abs(t.lossyScale());
      // Sizes are part of the Bullet shape, so a new scale needs a new shape, whereas a change of
      // pose only needs the cheap update below.
      if (scale != h.scale || h.shapeVersion != c.shapeVersion_) {
        Unplace(h);
        Place(h);
        continue;
      }
      h.stamp = s;
      if (h.object) {
        h.object->setWorldTransform(PoseOf(t) * h.offset);
        world.updateSingleAabb(h.object.get());
      }
    }
    for (auto* b : bodies) {
      const Transform& t = b->rb->transform();
      uint64_t s = t.changeStamp();
      // Catches direct writes to the Rigidbody's fields, which leave the Transform stamp
      // unchanged.
      if (b->Changed()) b->dirty = true;
      if (s == b->stamp && !b->dirty) continue;
      b->stamp = s;
      if (b->dirty) RebuildBody(*b);
      b->body->setWorldTransform(PoseOf(t));
      // Set together with the world transform, so Bullet does not keep the old pose as the one to
      // interpolate from.
      b->body->setInterpolationWorldTransform(PoseOf(t));
      // A sleeping body that was moved by hand must wake up, or it would hang where it was put.
      b->body->activate(true);
      world.updateSingleAabb(b->body.get());
    }
    AnythingMoved();  // our own updates are not news
  }

  // Kinematic bodies are left out because there the Transform leads and Bullet follows. Sleeping
  // bodies have not moved.
  void WriteBack() {
    for (auto* b : bodies) {
      Rigidbody& rb = *b->rb;
      if (rb.isKinematic || !b->body->isActive()) continue;
      const btTransform& w = b->body->getWorldTransform();
      rb.transform().SetPositionAndRotation(FromBt(w.getOrigin()), FromBt(w.getRotation()));
      // Marks our own write as already known. Otherwise the sync after the step would take it for
      // an edit, set the same pose again and keep the body awake.
      b->stamp = rb.transform().changeStamp();
    }
  }

  // ---- Step ----

  struct CcdStart {
    Rigidbody::Body* body;
    btVector3 from;
    float radius;
  };
  std::vector<CcdStart> ccd;

  // Bullet sweeps only single convex bodies; ours are compounds, so fast
  // small bodies get their own sweep: a sphere from the pose before the step
  // to the pose after it, stopping at the first solid surface.
  void CcdBefore(float dt) {
    ccd.clear();
    for (auto* b : bodies) {
      const btRigidBody& rb = *b->body;
      float threshold = rb.getCcdMotionThreshold();
      if (threshold <= 0.f || b->ghost || b->rb->isKinematic || !b->rb->detectCollisions) continue;
      // Motion is estimated from the velocity before the step. At 10 m/s and a step of 0.02 s it
      // is 0.2 m, well over a threshold of 0.05, so the body is swept.
      float motion = rb.getLinearVelocity().length() * dt;
      if (motion > threshold) ccd.push_back({b, rb.getWorldTransform().getOrigin(), rb.getCcdSweptSphereRadius()});
    }
  }

  // Runs after the simulation and corrects bodies whose path went through something: it moves them
  // back to just before the first hit and takes away the speed into that surface.
  void CcdAfter() {
    struct Cb : btCollisionWorld::ConvexResultCallback {
      const PhysicsWorldImpl* w;
      const btCollisionObject* me;
      btVector3 normal{0, 1, 0};
      bool needsCollision(btBroadphaseProxy* p) const override {
        auto* o = static_cast<const btCollisionObject*>(p->m_clientObject);
        // Triggers are left out, so a fast body passes through them; they must not stop anything.
        if (o == me || !o->getUserPointer() || ClassOf(o) == ObjClass::Trigger) return false;
        return w->PairAllowed(me, o);
      }
      btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
        if (r.m_hitFraction >= m_closestHitFraction) return m_closestHitFraction;
        // Lowering the closest fraction makes Bullet drop farther candidates, so the nearest hit
        // remains at the end.
        m_closestHitFraction = r.m_hitFraction;
        normal = normalInWorldSpace ? r.m_hitNormalLocal
                                    : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        return r.m_hitFraction;
      }
    };
    for (auto& c : ccd) {
      btRigidBody& rb = *c.body->body;
      btTransform to = rb.getWorldTransform();
      btVector3 delta = to.getOrigin() - c.from;
      // Skips motion below 0.1 mm, which also keeps the division by the length below away from
      // zero.
      if (delta.length2() < 1e-8f) continue;
      btSphereShape sphere(std::max(0.005f, c.radius));
      Cb cb;
      cb.w = this;
      cb.me = &rb;
      world.convexSweepTest(&sphere, btTransform(btQuaternion::getIdentity(), c.from),
                            btTransform(btQuaternion::getIdentity(), to.getOrigin()), cb);
      if (!cb.hasHit()) continue;
      float len = delta.length();
      // One centimetre expressed as a share of the path. On a path of 0.5 m it is 0.02, so a hit
      // at 0.6 stops the body at 0.58, or 0.29 m along.
      float back = std::min(1.f, 0.01f / len);
      btVector3 stop = c.from + delta * std::max(0.f, static_cast<float>(cb.m_closestHitFraction) - back);
      to.setOrigin(stop);
      rb.setWorldTransform(to);
      rb.setInterpolationWorldTransform(to);
      btVector3 n = cb.normal.safeNormalize();
      btVector3 v = rb.getLinearVelocity();
      float into = v.dot(n);
      // Only the part of the velocity that points into the surface goes; the rest is kept, so the
      // body slides along it. A body already moving away is left as it is.
      if (into < 0.f) rb.setLinearVelocity(v - n * into);
    }
  }

  // The order matters. Edits go in before the simulation, and the sweep corrects poses before
  // WriteBack hands them to the Transforms. The second sync then moves colliders that hang under
  // moved bodies but are not part of them, such as triggers. Events come last, because their
  // callbacks may change anything.
  void Step(float dt) {
    SyncSettings();
    SyncAll(true);
    CcdBefore(dt);
    // With 0 substeps Bullet advances by exactly dt in a single step and does not interpolate; the
    // caller already supplies fixed steps.
    world.stepSimulation(dt, 0, dt);
    CcdAfter();
    WriteBack();
    SyncAll(false);
    CollectPairs();
    DispatchEvents();
  }

  // Turns Bullet's contact manifolds into two sorted lists without duplicates, one of trigger
  // pairs and one of solid pairs, which DispatchEvents compares with those of the step before.
  void CollectPairs() {
    triggersNow.clear();
    contactsNow.clear();
    const int n = dispatcher.getNumManifolds();
    for (int i = 0; i < n; ++i) {
      btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
      const int np = m->getNumContacts();
      if (np == 0) continue;
      const btCollisionObject* o0 = m->getBody0();
      const btCollisionObject* o1 = m->getBody1();
      ObjClass c0 = ClassOf(o0), c1 = ClassOf(o1);
      const btManifoldPoint* pt = nullptr;
      // A manifold can also hold points that are close but not yet touching. The pair counts only
      // if some point has a distance of 0 or less, and the first such point stands for it.
      for (int k = 0; k < np; ++k)
        if (m->getContactPoint(k).getDistance() <= 0.f) {
          pt = &m->getContactPoint(k);
          break;
        }
      if (!pt) continue;
      Collider* a = ColliderOf(o0, pt->m_index0);
      Collider* b = ColliderOf(o1, pt->m_index1);
      if (!a || !b) continue;
      if (c0 == ObjClass::Trigger || c1 == ObjClass::Trigger) {
        // From here on `a` is the trigger. Both cannot be triggers, since PairAllowed refuses
        // that.
        if (c1 == ObjClass::Trigger && c0 != ObjClass::Trigger) std::swap(a, b);
        triggersNow.push_back({(static_cast<uint64_t>(a->colliderId()) << 32) | b->colliderId(), a, b});
        continue;
      }
      ContactPair cp{PairKey(a->colliderId(), b->colliderId()), a, b, {}, {}};
      cp.contact.point = FromBt(pt->getPositionWorldOnB());
      cp.contact.normal = FromBt(pt->m_normalWorldOnB);  // from b towards a
      cp.contact.separation = pt->getDistance();
      // Standalone colliders are not rigid bodies in Bullet and count as standing still, even
      // while their Transform moves.
      auto velOf = [](const btCollisionObject* o) {
        if (auto* rb = btRigidBody::upcast(o)) return FromBt(rb->getLinearVelocity());
        return Vector3(0.f);
      };
      cp.relativeVelocity = velOf(o0) - velOf(o1);
      contactsNow.push_back(cp);
    }
    // Two bodies can share several manifolds, and different children can map to the same pair, so
    // equal keys are reduced to one. DispatchEvents depends on the sorted order.
    std::sort(triggersNow.begin(), triggersNow.end());
    triggersNow.erase(std::unique(triggersNow.begin(), triggersNow.end(),
                                  [](auto& x, auto& y) { return x.key == y.key; }),
                      triggersNow.end());
    std::sort(contactsNow.begin(), contactsNow.end());
    contactsNow.erase(std::unique(contactsNow.begin(), contactsNow.end(),
                                  [](auto& x, auto& y) { return x.key == y.key; }),
                      contactsNow.end());
  }

  // Sends to the components on the collider's own object and then to those on its Rigidbody's
  // object, if that is a different one.
  static void SendTrigger(Collider& self, Collider& other, bool enter) {
    auto sendTo = [&](GameObject& go) {
      auto& comps = go.components();
      // Goes by index and reads the size again each time, because a callback may add components.
      // The checks in the loop are repeated because an earlier callback may have destroyed or
      // disabled the next component or the other collider.
      for (size_t i = 0; i < comps.size(); ++i) {
        Component* c = comps[i].get();
        if (!c->IsAlive() || !c->isActiveAndEnabled() || !other.IsAlive()) continue;
        if (enter) c->OnTriggerEnter(other);
        else c->OnTriggerExit(other);
      }
    };
    if (!self.IsAlive()) return;
    GameObject& go = self.gameObject();
    sendTo(go);
    if (Rigidbody* rb = self.attachedRigidbody(); rb && &rb->gameObject() != &go) sendTo(rb->gameObject());
  }

  static void SendCollision(Collider& self, Collider& other, const ContactPoint& cp, const Vector3& relVel) {
    if (!self.IsAlive() || !other.IsAlive()) return;
    // Describes the other side as seen by `self`; the caller has already turned the normal and the
    // velocity to match.
    Collision col;
    col.collider = &other;
    col.rigidbody = other.attachedRigidbody();
    col.gameObject = &other.gameObject();
    col.transform = &other.transform();
    col.relativeVelocity = relVel;
    col.contact = cp;
    auto sendTo = [&](GameObject& go) {
      auto& comps = go.components();
      for (size_t i = 0; i < comps.size(); ++i) {
        Component* c = comps[i].get();
        if (c->IsAlive() && c->isActiveAndEnabled()) c->OnCollisionEnter(col);
      }
    };
    GameObject& go = self.gameObject();
    sendTo(go);
    if (Rigidbody* rb = self.attachedRigidbody(); rb && &rb->gameObject() != &go) sendTo(rb->gameObject());
  }

  void DispatchEvents() {
    // Diff the sorted pair lists; the new list becomes the cache before any
    // callback runs, so callbacks that disable colliders see a consistent one.
    scratchTriggers.clear();
    std::swap(triggers, scratchTriggers);  // scratch = previous
    // A copy and not a swap: the loops below still read `triggersNow`, while a callback that
    // disables a collider erases entries from `triggers`.
    triggers = triggersNow;
    scratchContacts.clear();
    std::swap(contacts, scratchContacts);
    contacts = contactsNow;

    size_t i = 0, j = 0;
    auto& prev = scratchTriggers;
    auto& now = triggersNow;
    // Exits first, then enters, each in pair order.
    for (i = 0, j = 0; i < prev.size();) {
      // Both lists are sorted, so one pass finds the differences. With previous keys {3, 5, 9} and
      // current keys {3, 9, 12}, this loop sends the exit of 5 and the next one the enter of 12.
      if (j < now.size() && now[j].key < prev[i].key) {
        ++j;
      } else if (j < now.size() && now[j].key == prev[i].key) {
        ++i, ++j;
      } else {
        // Pairs of a collider that left between two steps were already erased by FireExitsFor, so
        // their exits are not sent a second time.
        Collider* t = prev[i].trigger.get();
        Collider* o = prev[i].other.get();
        if (t && o) {
          SendTrigger(*t, *o, false);
          SendTrigger(*o, *t, false);
        }
        ++i;
      }
    }
    for (i = 0, j = 0; j < now.size();) {
      if (i < prev.size() && prev[i].key < now[j].key) {
        ++i;
      } else if (i < prev.size() && prev[i].key == now[j].key) {
        ++i, ++j;
      } else {
        Collider* t = now[j].trigger.get();
        Collider* o = now[j].other.get();
        // An earlier callback in this pass may have disabled one of the two. Its pairs have then
        // ended already, and an enter sent now would never be followed by an exit.
        if (t && o && t->handle_ && o->handle_) {
          SendTrigger(*t, *o, true);
          SendTrigger(*o, *t, true);
        }
        ++j;
      }
    }
    auto& cprev = scratchContacts;
    // Solid pairs report only the start of contact. A pair that stays in the list is silent, and
    // must be missing for a step before it can report again.
    for (i = 0, j = 0; j < contactsNow.size();) {
      if (i < cprev.size() && cprev[i].key < contactsNow[j].key) {
        ++i;
      } else if (i < cprev.size() && cprev[i].key == contactsNow[j].key) {
        ++i, ++j;
      } else {
        Collider* a = contactsNow[j].a.get();
        Collider* b = contactsNow[j].b.get();
        if (a && b) {
          ContactPoint forA = contactsNow[j].contact;
          ContactPoint forB = forA;
          // The stored normal points from b towards a; seen from b both it and the relative
          // velocity change sign.
          forB.normal = -forA.normal;
          Vector3 rv = contactsNow[j].relativeVelocity;
          SendCollision(*a, *b, forA, rv);
          SendCollision(*b, *a, forB, -rv);
        }
        ++j;
      }
    }
  }

  // A collider leaves: its trigger pairs end now.
  void FireExitsFor(uint32_t id) {
    // The pairs are first moved out of the shared list and the callbacks run afterwards, since a
    // callback may disable another collider and so enter this method again.
    std::vector<TriggerPair> ended;
    for (size_t k = 0; k < triggers.size();) {
      uint32_t a = static_cast<uint32_t>(triggers[k].key >> 32), b = static_cast<uint32_t>(triggers[k].key);
      if (a == id || b == id) {
        ended.push_back(triggers[k]);
        triggers.erase(triggers.begin() + static_cast<ptrdiff_t>(k));
      } else {
        ++k;
      }
    }
    // Solid contacts end without an event. Forgetting them here lets the collider report a new
    // contact if it comes back.
    contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                  [id](const ContactPair& p) {
                                    return static_cast<uint32_t>(p.key >> 32) == id ||
                                           static_cast<uint32_t>(p.key) == id;
                                  }),
                   contacts.end());
    for (auto& p : ended) {
      Collider* t = p.trigger.raw();
      Collider* o = p.other.raw();
      // The leaving side may already read as dead (destroyed); the other side
      // still hears about it, with the leaving collider as argument.
      if (!t || !o) continue;
      if (t->IsAlive()) SendTriggerForce(*t, *o);
      if (o->IsAlive()) SendTriggerForce(*o, *t);
    }
  }

  // Like SendTrigger for an exit, but without asking whether `other` is alive, because the leaving
  // collider may be the one being destroyed.
  static void SendTriggerForce(Collider& self, Collider& other) {
    GameObject& go = self.gameObject();
    auto sendTo = [&](GameObject& g) {
      auto& comps = g.components();
      for (size_t i = 0; i < comps.size(); ++i) {
        Component* c = comps[i].get();
        if (c->IsAlive() && c->isActiveAndEnabled()) c->OnTriggerExit(other);
      }
    };
    sendTo(go);
    if (Rigidbody* rb = self.attachedRigidbody(); rb && &rb->gameObject() != &go) sendTo(rb->gameObject());
  }

  // ---- Queries ----

  static bool Accept(const Collider* c, LayerMask mask, bool triggers) {
    if (!c || !c->IsAlive()) return false;
    // Goes by the collider's own layer, also for a child of a body, whereas PairAllowed uses the
    // layer of the Rigidbody's object.
    if (!mask.Contains(c->gameObject().layer())) return false;
    if (c->isTrigger && !triggers) return false;
    return true;
  }

  // Works in two ways. Normally each accepted hit shortens the ray, so `best` ends as the nearest.
  // With `all` set the ray keeps its length and the hits are collected in `out`; hasHit() then
  // stays false and the caller must go by `count`.
  struct RayCb : btCollisionWorld::RayResultCallback {
    LayerMask mask;
    bool triggers = true;
    bool all = false;
    btVector3 from, to;
    RaycastHit best;
    std::span<RaycastHit> out;
    int count = 0;
    float length = 0.f;
    bool needsCollision(btBroadphaseProxy* p) const override {
      auto* o = static_cast<const btCollisionObject*>(p->m_clientObject);
      ObjClass c = ClassOf(o);
      if (c == ObjClass::Trigger && !triggers) return false;
      return true;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
      int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
      auto* p = static_cast<const PhysObj*>(r.m_collisionObject->getUserPointer());
      // For a body this number is the index of the child shape, but for a standalone mesh it is a
      // triangle, which ColliderOf must not take for a child.
      if (p && !p->isBody) child = -1;
      Collider* c = ColliderOf(r.m_collisionObject, child);
      // Returning the fraction unchanged drops the hit and lets the ray go on to whatever lies
      // behind.
      if (!Accept(c, mask, triggers)) return m_closestHitFraction;
      btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                       : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
      RaycastHit h;
      h.point = FromBt(from.lerp(to, r.m_hitFraction));
      h.normal = glm::normalize(FromBt(n));
      h.distance = r.m_hitFraction * length;
      h.collider = c;
      if (all) {
        // When the buffer is full, further hits are dropped. Bullet does not report them by
        // distance, so a small buffer need not hold the nearest ones.
        if (static_cast<size_t>(count) < out.size()) out[static_cast<size_t>(count++)] = h;
        return m_closestHitFraction;
      }
      m_closestHitFraction = r.m_hitFraction;
      m_collisionObject = r.m_collisionObject;
      best = h;
      return r.m_hitFraction;
    }
  };

  // Serves SphereCast, which filters by mask, and the controller's sweeps, which set solidOnly. In
  // the second case both `self` and `w` must be set, because the result handler dereferences them.
  struct SweepCb : btCollisionWorld::ConvexResultCallback {
    LayerMask mask;
    bool triggers = true;
    const Collider* self = nullptr;  // controller sweeps: skip self and what it ignores
    bool solidOnly = false;
    PhysicsWorldImpl* w = nullptr;
    btVector3 from, to;
    RaycastHit best;
    float length = 0.f;
    bool hit = false;
    // When set, surfaces that the shape already touches at the start are not reported. Controller
    // sweeps turn it off, so a wall they already stand against still blocks them.
    bool skipStartOverlap = true;
    bool needsCollision(btBroadphaseProxy* p) const override {
      auto* o = static_cast<const btCollisionObject*>(p->m_clientObject);
      ObjClass c = ClassOf(o);
      if (c == ObjClass::Trigger && (!triggers || solidOnly)) return false;
      if (self && self->handle() && self->handle()->object.get() == o) return false;
      if (solidOnly) {
        // A body that touches nothing in the simulation must not stop a walker either.
        if (auto* pp = static_cast<const PhysObj*>(o->getUserPointer()); pp && pp->isBody) {
          auto* b = static_cast<const Rigidbody::Body*>(pp);
          if (b->ghost || !b->rb->detectCollisions) return false;
        }
      }
      return true;
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
      if (skipStartOverlap && r.m_hitFraction <= 0.f) return m_closestHitFraction;
      int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
      auto* p = static_cast<const PhysObj*>(r.m_hitCollisionObject->getUserPointer());
      if (p && !p->isBody) child = -1;
      Collider* c = ColliderOf(r.m_hitCollisionObject, child);
      if (solidOnly) {
        if (!c || !c->IsAlive() || c->isTrigger || c == self) return m_closestHitFraction;
        // A walker never collides with its own parts (hit boxes, carried items).
        if (&c->transform().root() == &const_cast<Collider*>(self)->transform().root()) return m_closestHitFraction;
        // Sweeps do not go through PairAllowed, so the layer matrix and the ignored pairs have to
        // be applied here by hand.
        const auto& ign = g_settings.get(w->scene->device()).layerIgnore;
        int la = self->gameObject().layer() & 31, lb = c->gameObject().layer() & 31;
        if (ign[static_cast<size_t>(la)] >> lb & 1u) return m_closestHitFraction;
        if (!w->ignored.empty() && w->ignored.count(PairKey(self->colliderId(), c->colliderId())))
          return m_closestHitFraction;
      } else if (!Accept(c, mask, triggers)) {
        return m_closestHitFraction;
      }
      btVector3 n = normalInWorldSpace
                        ? r.m_hitNormalLocal
                        : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
      m_closestHitFraction = r.m_hitFraction;
      // Despite the name, Bullet passes this point in world space, so unlike the normal it needs
      // no conversion.
      best.point = FromBt(r.m_hitPointLocal);
      best.normal = glm::normalize(FromBt(n));
      best.distance = r.m_hitFraction * length;
      best.collider = c;
      hit = true;
      return r.m_hitFraction;
    }
  };

  struct OverlapCb : btCollisionWorld::ContactResultCallback {
    LayerMask mask;
    bool triggers = true;
    std::span<Collider*> out;
    int count = 0;
    bool needsCollision(btBroadphaseProxy* p) const override {
      auto* o = static_cast<const btCollisionObject*>(p->m_clientObject);
      if (!o->getUserPointer()) return false;
      return !(ClassOf(o) == ObjClass::Trigger && !triggers);
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int index0,
                             const btCollisionObjectWrapper* w1, int, int index1) override {
      // Bullet may list the probe as either side. The side with a user pointer is the real
      // collider, and its index is the one to use.
      const btCollisionObjectWrapper* w = w0->getCollisionObject()->getUserPointer() ? w0 : w1;
      int index = w == w0 ? index0 : index1;
      const btCollisionObject* o = w->getCollisionObject();
      auto* p = static_cast<const PhysObj*>(o->getUserPointer());
      if (p && !p->isBody) index = -1;
      (void)cp;
      Collider* c = ColliderOf(o, index);
      if (!Accept(c, mask, triggers)) return 0;
      // One collider can give several contact points, so those already in the list are skipped.
      // Once the buffer is full, further colliders are dropped.
      for (int i = 0; i < count; ++i)
        if (out[static_cast<size_t>(i)] == c) return 0;
      if (static_cast<size_t>(count) < out.size()) out[static_cast<size_t>(count++)] = c;
      return 0;
    }
  };
};

// ---- Collider ---------------------------------------------------------------------

Collider::Collider() : colliderId_(g_nextColliderId.fetch_add(1)) {}

// handle_ is null if the collider was disabled or its world was destroyed first, and then there is
// nothing left to undo.
Collider::~Collider() {
  if (handle_) handle_->world->Remove(*this);
}

void Collider::OnEnable() {
  PhysicsWorld::Of(gameObject().scene()).impl().Add(*this);
}

void Collider::OnDisable() {
  // Goes through the handle's world and not through the scene, because the object may have changed
  // scenes since it was enabled.
  if (handle_) handle_->world->Remove(*this);
}

// The version marks which collider changed, and the flag gets the next SyncAll past its early
// return. Without a handle the new version is simply picked up when the collider is placed.
void Collider::MarkShapeDirty() {
  ++shapeVersion_;
  if (handle_) handle_->world->shapesDirty = true;
}

// Changes the role at once, with the exits sent inside the call. Writing isTrigger directly has
// the same result, but only when SyncAll next scans.
void Collider::SetTrigger(bool t) {
  if (t == isTrigger) return;
  isTrigger = t;
  if (handle_) {
    // Remove deletes the handle, so the world has to be remembered first.
    PhysicsWorldImpl* w = handle_->world;
    w->Remove(*this);  // pairs under the old role end
    w->Add(*this);
  }
}

// A collider that is part of a body answers from its handle. Others search upwards and, unlike
// OwningBody, also accept a disabled Rigidbody.
Rigidbody* Collider::attachedRigidbody() const {
  if (handle_ && handle_->body) return handle_->body->rb;
  for (const Transform* t = &transform(); t; t = t->parent())
    if (auto* rb = t->gameObject().GetComponent<Rigidbody>()) return rb;
  return nullptr;
}

// Without a shape the box shrinks to the Transform's position. The pose is read from the live
// Transform, but the size is that of the last placing.
void Collider::GetBounds(Vector3& min, Vector3& max) const {
  min = max = transform().position();
  if (!handle_ || !handle_->shape) return;
  btTransform w = PhysicsWorldImpl::PoseOf(transform()) * handle_->offset;
  btVector3 mn, mx;
  handle_->shape->getAabb(w, mn, mx);
  min = FromBt(mn);
  max = FromBt(mx);
}

// Gives a world position, and `p` itself if it lies inside. The local frame is rotated and moved
// but not scaled; scale goes into centres and sizes instead, so lengths stay in metres.
Vector3 Collider::ClosestPoint(const Vector3& p) const {
  const Transform& t = transform();
  Vector3 scale = glm::abs(t.lossyScale());
  Quaternion q = t.rotation();
  auto toLocal = [&](const Vector3& c) { return glm::inverse(q) * (p - (t.position() + q * (c * scale))); };
  auto toWorld = [&](const Vector3& c, const Vector3& l) { return t.position() + q * (c * scale) + q * l; };
  if (auto* b = dynamic_cast<const BoxCollider*>(this)) {
    Vector3 half = glm::abs(b->size * scale) * 0.5f;
    return toWorld(b->center, glm::clamp(toLocal(b->center), -half, half));
  }
  if (auto* s = dynamic_cast<const SphereCollider*>(this)) {
    float r = s->radius * std::max({scale.x, scale.y, scale.z});
    Vector3 l = toLocal(s->center);
    float d = glm::length(l);
    // With radius 0.5 and a point 2 m away along x, l * (0.5 / 2) gives (0.5, 0, 0). The test
    // before it also covers a point exactly at the centre, where d would be 0.
    return d <= r ? p : toWorld(s->center, l * (r / d));
  }
  float r = 0.f, half = 0.f;
  Vector3 center{0.f};
  int dir = 1;
  if (auto* c = dynamic_cast<const CapsuleCollider*>(this)) {
    dir = std::clamp(c->direction, 0, 2);
    float side = 0.f;
    for (int i = 0; i < 3; ++i)
      if (i != dir) side = std::max(side, scale[i]);
    r = c->radius * side;
    half = std::max(0.f, c->height * scale[dir] * 0.5f - r);
    center = c->center;
  } else if (auto* cc = dynamic_cast<const CharacterController*>(this)) {
    r = cc->radius;
    half = std::max(0.f, cc->height * 0.5f - r);
    center = cc->center;
    // Controllers take no scale, just as in ShapeController. The lambdas capture `scale` by
    // reference, so it has to be reset before toLocal is called below.
    scale = Vector3(1.f);
  } else {
    // Meshes and other types have no formula here and return the point unchanged, which callers
    // read as a distance of 0.
    return p;
  }
  Vector3 l = toLocal(center);
  Vector3 seg{0.f};
  // Finds the nearest point on the capsule's middle line, then goes out from it by the radius. For
  // height 2 and radius 0.5 the line ends at 0.5, so a point at local (0, 3, 0) gives 0.5 + 0.5 =
  // 1, the top.
  seg[dir] = std::clamp(l[dir], -half, half);
  Vector3 d = l - seg;
  float len = glm::length(d);
  return len <= r ? p : toWorld(center, seg + d * (r / len));
}

void MeshCollider::SetMesh(std::shared_ptr<const TriangleMesh> mesh) {
  // The handle still holds its own share of the old mesh, so the current Bullet shape stays valid
  // until the next sync replaces it.
  mesh_ = std::move(mesh);
  MarkShapeDirty();
}

// ---- Rigidbody ---------------------------------------------------------------------

Rigidbody::Rigidbody() = default;
Rigidbody::~Rigidbody() {
  if (body_) body_->world->RemoveBody(*this);
}

void Rigidbody::OnEnable() { PhysicsWorld::Of(gameObject().scene()).impl().AddBody(*this); }
void Rigidbody::OnDisable() {
  if (body_) body_->world->RemoveBody(*this);
}

Vector3 Rigidbody::velocity() const { return body_ ? FromBt(body_->body->getLinearVelocity()) : pendingVelocity_; }
// Also kept in pendingVelocity_, so a velocity set before the body exists is applied when it
// joins. The body is woken because a sleeping one would not move.
void Rigidbody::SetVelocity(const Vector3& v) {
  pendingVelocity_ = v;
  if (body_) {
    body_->body->setLinearVelocity(ToBt(v));
    body_->body->activate(true);
  }
}
Vector3 Rigidbody::angularVelocity() const {
  return body_ ? FromBt(body_->body->getAngularVelocity()) : pendingAngular_;
}
void Rigidbody::SetAngularVelocity(const Vector3& w) {
  pendingAngular_ = w;
  if (body_) {
    body_->body->setAngularVelocity(ToBt(w));
    body_->body->activate(true);
  }
}
// With a body this is the pose in Bullet, so an edit of the Transform shows here only after the
// next sync.
Vector3 Rigidbody::position() const {
  return body_ ? FromBt(body_->body->getWorldTransform().getOrigin()) : transform().position();
}
Quaternion Rigidbody::rotation() const {
  return body_ ? FromBt(body_->body->getWorldTransform().getRotation()) : transform().rotation();
}

void Rigidbody::SetKinematic(bool k) {
  if (k == isKinematic) return;
  isKinematic = k;
  if (body_) body_->world->RebuildBody(*body_);
}
void Rigidbody::SetUseGravity(bool g) {
  useGravity = g;
  if (body_) body_->world->ApplyGravity(*body_);
}
void Rigidbody::SetDetectCollisions(bool d) {
  if (d == detectCollisions) return;
  detectCollisions = d;
  if (body_) body_->world->RebuildBody(*body_);
}
void Rigidbody::SetMass(float m) {
  mass = m;
  if (body_) body_->world->RebuildBody(*body_);
}
void Rigidbody::SetCollisionDetectionMode(CollisionDetectionMode m) {
  collisionDetectionMode = static_cast<int>(m);
  if (body_) body_->world->RebuildBody(*body_);
}

// For mass 2 and f = 10, Force accelerates by 5 m/s², Acceleration by 10 m/s², Impulse adds 5 m/s
// at once and VelocityChange adds 10 m/s.
void Rigidbody::AddForce(const Vector3& f, ForceMode mode) {
  if (!body_) {
    // Without a body only the instant modes have an effect, as they can be turned into a velocity.
    // Force and Acceleration need a step to act in and are dropped.
    if (mode == ForceMode::Impulse) pendingVelocity_ += f / std::max(0.0001f, mass);
    if (mode == ForceMode::VelocityChange) pendingVelocity_ += f;
    return;
  }
  btRigidBody& b = *body_->body;
  if (isKinematic) return;
  b.activate(true);
  switch (mode) {
    case ForceMode::Force: b.applyCentralForce(ToBt(f)); break;
    // Bullet divides the force by the mass again, so multiplying here makes the result independent
    // of it.
    case ForceMode::Acceleration: b.applyCentralForce(ToBt(f * mass)); break;
    case ForceMode::Impulse: b.applyCentralImpulse(ToBt(f)); break;
    case ForceMode::VelocityChange: b.setLinearVelocity(b.getLinearVelocity() + ToBt(f)); break;
  }
}

void Rigidbody::AddRelativeForce(const Vector3& f, ForceMode mode) { AddForce(rotation() * f, mode); }

void Rigidbody::AddForceAtPosition(const Vector3& f, const Vector3& point, ForceMode mode) {
  // Without a dynamic body there is no spin to change, so the point of attack is ignored.
  if (!body_ || isKinematic) {
    AddForce(f, mode);
    return;
  }
  btRigidBody& b = *body_->body;
  b.activate(true);
  btVector3 rel = ToBt(point) - b.getCenterOfMassPosition();
  switch (mode) {
    case ForceMode::Force: b.applyForce(ToBt(f), rel); break;
    case ForceMode::Acceleration: b.applyForce(ToBt(f * mass), rel); break;
    case ForceMode::Impulse: b.applyImpulse(ToBt(f), rel); break;
    // Applied as an impulse scaled by the mass and not as a plain velocity, so that hitting off
    // centre also turns the body.
    case ForceMode::VelocityChange: b.applyImpulse(ToBt(f * mass), rel); break;
  }
}

void Rigidbody::AddTorque(const Vector3& t, ForceMode mode) {
  if (!body_ || isKinematic) {
    // Only this mode is kept for later: the others would need the inertia or a time step that
    // belong to a simulated body.
    if (mode == ForceMode::VelocityChange) pendingAngular_ += t;
    return;
  }
  btRigidBody& b = *body_->body;
  b.activate(true);
  switch (mode) {
    case ForceMode::Force: b.applyTorque(ToBt(t)); break;
    case ForceMode::Acceleration:
      // Added directly for one fixed step, without the inertia. With a step of 0.02 s, a value of
      // 10 adds 0.2 rad/s, so it is meant to be called in each step.
      b.setAngularVelocity(b.getAngularVelocity() + ToBt(t * Time::fixedDeltaTime()));
      break;
    case ForceMode::Impulse: b.applyTorqueImpulse(ToBt(t)); break;
    case ForceMode::VelocityChange: b.setAngularVelocity(b.getAngularVelocity() + ToBt(t)); break;
  }
}

void Rigidbody::AddRelativeTorque(const Vector3& t, ForceMode mode) { AddTorque(rotation() * t, mode); }

// The push falls off evenly with the distance to the nearest solid collider of the body. With
// force 100, radius 5 and a distance of 2 the factor is 1 - 2/5 = 0.6, so 60 is applied. A radius
// of 0 or less means full force at any distance.
void Rigidbody::AddExplosionForce(float force, const Vector3& center, float radius, float upwardsModifier,
                                  ForceMode mode) {
  Vector3 pos = position();
  // Distance to the nearest point of the body's solid colliders.
  float dist = glm::length(pos - center);
  // ClosestPoint returns the centre itself when that lies inside a collider, so the distance is
  // then 0 and the force is at its full value.
  if (body_)
    for (auto* h : body_->children) dist = std::min(dist, glm::length(h->collider->ClosestPoint(center) - center));
  if (radius > 0.f && dist > radius) return;
  // Lowering the source of the push tilts its direction upwards. This affects only the direction;
  // the distance above is measured from the real centre.
  Vector3 from = center - Vector3(0.f, upwardsModifier, 0.f);
  Vector3 dir = pos - from;
  float len = glm::length(dir);
  // A body exactly at the source has no direction to be pushed in and goes straight up.
  dir = len > 1e-5f ? dir / len : Vec3::up;
  float scale = radius > 0.f ? 1.f - dist / radius : 1.f;
  AddForce(dir * (force * scale), mode);
}

// Writes the Transform only. Bullet gets the new pose with the next sync, as a jump and not as a
// motion with speed.
void Rigidbody::MovePosition(const Vector3& p) { transform().SetPosition(p); }
void Rigidbody::MoveRotation(const Quaternion& q) { transform().SetRotation(q); }
void Rigidbody::Sleep() {
  // Kinematic bodies are left out because RebuildBody sets them up never to sleep.
  if (body_ && !isKinematic) body_->body->setActivationState(ISLAND_SLEEPING);
}
void Rigidbody::WakeUp() {
  if (body_) body_->body->activate(true);
}
bool Rigidbody::IsSleeping() const { return body_ && !body_->body->isActive(); }

// ---- RaycastHit ---------------------------------------------------------------------

Rigidbody* RaycastHit::rigidbody() const { return collider ? collider->attachedRigidbody() : nullptr; }
Transform* RaycastHit::transform() const { return collider ? &collider->transform() : nullptr; }
GameObject* RaycastHit::gameObject() const { return collider ? &collider->gameObject() : nullptr; }

// ---- PhysicsWorld ---------------------------------------------------------------------

PhysicsWorld::PhysicsWorld(Scene& scene) : scene_(&scene), impl_(std::make_unique<PhysicsWorldImpl>(*this, scene)) {
  // Takes the gravity over now, because bodies may join before the first step and copy it from
  // here.
  impl_->SyncSettings();
}
// Defined here, where PhysicsWorldImpl is a complete type, as unique_ptr needs that to delete it.
PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::FixedStep(float dt) {
  // A step of zero or less, or NaN, is left out completely, so no events are sent for it either.
  if (dt > 0.f) impl_->Step(dt);
}

void PhysicsWorld::OnUnload() {}

void PhysicsWorld::SyncTransforms() { impl_->SyncAll(false); }

size_t PhysicsWorld::colliderCount() const { return impl_->handles.size(); }

// The direction may have any length except zero, and `hit` may be null if only the answer matters.
// It is written only when something was hit.
bool PhysicsWorld::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit, float maxDistance,
                           LayerMask mask, QueryTriggerInteraction q) {
  float len = glm::length(direction);
  // Written as !(x > 0) so that NaN is refused as well.
  if (len < 1e-8f || !(maxDistance > 0.f)) return false;
  // Bullet needs a finite end point, so an unlimited ray is cut at 100 km.
  if (!std::isfinite(maxDistance)) maxDistance = 1e5f;
  impl_->SyncAll(false);
  PhysicsWorldImpl::RayCb cb;
  cb.mask = mask;
  cb.triggers = HitsTriggers(q, scene_->device());
  cb.from = ToBt(origin);
  cb.to = ToBt(origin + direction / len * maxDistance);
  cb.length = maxDistance;
  impl_->world.rayTest(cb.from, cb.to, cb);
  if (!cb.hasHit()) return false;
  if (hit) *hit = cb.best;
  return true;
}

int PhysicsWorld::RaycastNonAlloc(const Vector3& origin, const Vector3& direction, std::span<RaycastHit> out,
                                  float maxDistance, LayerMask mask, QueryTriggerInteraction q) {
  float len = glm::length(direction);
  if (len < 1e-8f || !(maxDistance > 0.f) || out.empty()) return 0;
  if (!std::isfinite(maxDistance)) maxDistance = 1e5f;
  impl_->SyncAll(false);
  PhysicsWorldImpl::RayCb cb;
  cb.mask = mask;
  cb.triggers = HitsTriggers(q, scene_->device());
  cb.all = true;
  cb.out = out;
  cb.from = ToBt(origin);
  cb.to = ToBt(origin + direction / len * maxDistance);
  cb.length = maxDistance;
  impl_->world.rayTest(cb.from, cb.to, cb);
  // Only the filled part is sorted, nearest first; entries after the returned count are left as
  // they were.
  std::sort(out.begin(), out.begin() + cb.count,
            [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
  return cb.count;
}

// hit->distance is how far the centre of the sphere travels before it touches, not the distance to
// the point of contact. Surfaces it already overlaps at the start are not reported.
bool PhysicsWorld::SphereCast(const Vector3& origin, float radius, const Vector3& direction, RaycastHit* hit,
                              float maxDistance, LayerMask mask, QueryTriggerInteraction q) {
  float len = glm::length(direction);
  if (len < 1e-8f || !(maxDistance > 0.f) || !(radius > 0.f)) return false;
  if (!std::isfinite(maxDistance)) maxDistance = 1e5f;
  impl_->SyncAll(false);
  btSphereShape sphere(radius);
  PhysicsWorldImpl::SweepCb cb;
  cb.w = impl_.get();
  cb.mask = mask;
  cb.triggers = HitsTriggers(q, scene_->device());
  cb.from = ToBt(origin);
  cb.to = ToBt(origin + direction / len * maxDistance);
  cb.length = maxDistance;
  btTransform a(btQuaternion::getIdentity(), cb.from), b(btQuaternion::getIdentity(), cb.to);
  impl_->world.convexSweepTest(&sphere, a, b, cb);
  if (!cb.hit) return false;
  if (hit) *hit = cb.best;
  return true;
}

int PhysicsWorld::OverlapSphereNonAlloc(const Vector3& center, float radius, std::span<Collider*> out,
                                        LayerMask mask, QueryTriggerInteraction q) {
  if (!(radius > 0.f) || out.empty()) return 0;
  impl_->SyncAll(false);
  // Probe and sphere belong to the world and are changed by each call, so overlap queries on one
  // world must not run at the same time.
  impl_->querySphere.setUnscaledRadius(radius);
  impl_->queryObject.setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(center)));
  PhysicsWorldImpl::OverlapCb cb;
  cb.mask = mask;
  cb.triggers = HitsTriggers(q, scene_->device());
  cb.out = out;
  impl_->world.contactTest(&impl_->queryObject, cb);
  return cb.count;
}

// ---- Internals for the controller ------------------------------------------------------------

namespace detail {

// Sweeps the upright capsule of a controller between two positions of its middle and returns the
// nearest solid hit. There is no sync here: poses must already be current in Bullet. `height` is
// the full height, with both round ends.
SweepHit SweepCapsule(PhysicsWorld& world, const Collider& self, float radius, float height, const Vector3& from,
                      const Vector3& to) {
  SweepHit out;
  PhysicsWorldImpl& w = world.impl();
  btCapsuleShape shape(radius, std::max(0.f, height - 2.f * radius));
  PhysicsWorldImpl::SweepCb cb;
  cb.w = &w;
  cb.self = &self;
  cb.solidOnly = true;
  cb.skipStartOverlap = false;
  cb.from = ToBt(from);
  cb.to = ToBt(to);
  cb.length = glm::length(to - from);
  btTransform a(btQuaternion::getIdentity(), cb.from), b(btQuaternion::getIdentity(), cb.to);
  w.world.convexSweepTest(&shape, a, b, cb, 0.f);
  if (!cb.hit) return out;
  out.hit = true;
  out.fraction = static_cast<float>(cb.m_closestHitFraction);
  out.point = cb.best.point;
  out.normal = cb.best.normal;
  out.collider = cb.best.collider;
  return out;
}

// Returns the move that takes the capsule out of what it overlaps, or zero if it is free. The
// filter follows the same rules as the controller's sweep, and here too nothing is synced first.
Vector3 CapsulePenetration(PhysicsWorld& world, const Collider& self, float radius, float height,
                           const Vector3& middle) {
  PhysicsWorldImpl& w = world.impl();
  btCapsuleShape shape(radius, std::max(0.f, height - 2.f * radius));
  btCollisionObject probe;
  probe.setCollisionShape(&shape);
  probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(middle)));
  struct Cb : btCollisionWorld::ContactResultCallback {
    const Collider* self;
    PhysicsWorldImpl* w;
    btVector3 push{0, 0, 0};
    bool needsCollision(btBroadphaseProxy* p) const override {
      auto* o = static_cast<const btCollisionObject*>(p->m_clientObject);
      if (!o->getUserPointer()) return false;
      if (self->handle() && self->handle()->object.get() == o) return false;
      ObjClass c = ClassOf(o);
      if (c == ObjClass::Trigger) return false;
      if (c == ObjClass::Body) {
        auto* b = static_cast<const Rigidbody::Body*>(static_cast<const PhysObj*>(o->getUserPointer()));
        if (b->ghost || !b->rb->detectCollisions) return false;
      }
      return true;
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                             const btCollisionObjectWrapper* w1, int, int i1) override {
      // Points that only touch or are still apart need no push.
      if (cp.getDistance() >= 0.f) return 0;
      // The probe has no user pointer, which shows which side it is on. The normal and the shape
      // index must be read accordingly.
      bool probeIs0 = !w0->getCollisionObject()->getUserPointer();
      const btCollisionObject* other = probeIs0 ? w1->getCollisionObject() : w0->getCollisionObject();
      auto* p = static_cast<const PhysObj*>(other->getUserPointer());
      Collider* c = ColliderOf(other, p && p->isBody ? (probeIs0 ? i1 : i0) : -1);
      if (!c || c == self || c->isTrigger) return 0;
      if (&c->transform().root() == &const_cast<Collider*>(self)->transform().root()) return 0;
      const auto& ign = g_settings.get(w->scene->device()).layerIgnore;
      if (ign[static_cast<size_t>(self->gameObject().layer() & 31)] >> (c->gameObject().layer() & 31) & 1u) return 0;
      if (!w->ignored.empty() && w->ignored.count(PairKey(self->colliderId(), c->colliderId()))) return 0;
      // Normal on B points towards A; move the probe out along it.
      btVector3 n = cp.m_normalWorldOnB * (probeIs0 ? 1.f : -1.f);
      btVector3 d = n * -cp.getDistance();
      // Keeps the strongest push on each axis instead of adding them up, so two contacts on a
      // floor 0.03 deep do not give 0.06. A floor push of (0, 0.03, 0) and a wall push of (0.05,
      // 0, 0) combine to (0.05, 0.03, 0).
      for (int k = 0; k < 3; ++k)
        if (std::abs(d[k]) > std::abs(push[k])) push[k] = d[k];
      return 0;
    }
  } cb;
  cb.self = &self;
  cb.w = &w;
  w.world.contactTest(&probe, cb);
  return FromBt(cb.push);
}

// Placing the collider again is what gives it the Static class if it stands alone. From then on
// SyncAll ignores edits of its Transform.
void MarkStaticGeometry(Collider& c) {
  c.staticGeometry_ = true;
  if (Collider::Handle* h = c.handle()) {
    h->world->Unplace(*h);
    h->world->Place(*h);
  }
}

// Updates a single collider at once, without the scan of SyncAll. Colliders without a Bullet
// object of their own are left alone. A controller whose radius, height or centre changed is
// reshaped in place, so its object and its trigger pairs stay.
void PlaceNow(Collider& c) {
  Collider::Handle* h = c.handle();
  if (!h || !h->object) return;
  if (auto* cc = dynamic_cast<CharacterController*>(&c);
      cc && h->shape && (cc->radius != h->ccRadius || cc->height != h->ccHeight || cc->center != h->ccCenter))
    PhysicsWorldImpl::ShapeController(*cc, *h, *h->shape);
  const Transform& t = c.transform();
  h->object->setWorldTransform(PhysicsWorldImpl::PoseOf(t) * h->offset);
  h->world->world.updateSingleAabb(h->object.get());
  // Records the new pose as known, so the next sync does not set it again.
  h->stamp = t.changeStamp();
}

}  // namespace detail

// ---- Physics:: ------------------------------------------------------------------------

namespace Physics {
namespace {
PhysicsWorld& Active() { return PhysicsWorld::Of(Device::Current().scenes().activeScene()); }
}  // namespace

Vector3 gravity() { return g_settings->gravity; }
// Raising the version is what makes the worlds of the device take the value over, each at its next
// step.
void SetGravity(const Vector3& g) {
  g_settings->gravity = g;
  ++g_settings->version;
}
bool queriesHitTriggers() { return g_settings->queriesHitTriggers; }
// Needs no version, because queries read the value anew on each call.
void SetQueriesHitTriggers(bool hit) { g_settings->queriesHitTriggers = hit; }

bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, LayerMask mask,
             QueryTriggerInteraction q) {
  return Active().Raycast(origin, direction, nullptr, maxDistance, mask, q);
}
bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit, float maxDistance, LayerMask mask,
             QueryTriggerInteraction q) {
  return Active().Raycast(origin, direction, &hit, maxDistance, mask, q);
}
std::vector<RaycastHit> RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance,
                                   LayerMask mask, QueryTriggerInteraction q) {
  // The buffer sets the limit: at most 64 hits are returned.
  std::vector<RaycastHit> out(64);
  int n = Active().RaycastNonAlloc(origin, direction, out, maxDistance, mask, q);
  out.resize(static_cast<size_t>(n));
  return out;
}
int RaycastNonAlloc(const Vector3& origin, const Vector3& direction, std::span<RaycastHit> results,
                    float maxDistance, LayerMask mask, QueryTriggerInteraction q) {
  return Active().RaycastNonAlloc(origin, direction, results, maxDistance, mask, q);
}
// The same point twice gives a direction of length zero, and the answer is false.
bool Linecast(const Vector3& start, const Vector3& end, LayerMask mask, QueryTriggerInteraction q) {
  return Active().Raycast(start, end - start, nullptr, glm::length(end - start), mask, q);
}
bool Linecast(const Vector3& start, const Vector3& end, RaycastHit& hit, LayerMask mask,
              QueryTriggerInteraction q) {
  return Active().Raycast(start, end - start, &hit, glm::length(end - start), mask, q);
}
bool SphereCast(const Vector3& origin, float radius, const Vector3& direction, RaycastHit& hit, float maxDistance,
                LayerMask mask, QueryTriggerInteraction q) {
  return Active().SphereCast(origin, radius, direction, &hit, maxDistance, mask, q);
}
std::vector<Collider*> OverlapSphere(const Vector3& center, float radius, LayerMask mask,
                                     QueryTriggerInteraction q) {
  // At most 256 colliders are returned.
  std::vector<Collider*> out(256);
  int n = Active().OverlapSphereNonAlloc(center, radius, out, mask, q);
  out.resize(static_cast<size_t>(n));
  return out;
}
int OverlapSphereNonAlloc(const Vector3& center, float radius, std::span<Collider*> results, LayerMask mask,
                          QueryTriggerInteraction q) {
  return Active().OverlapSphereNonAlloc(center, radius, results, mask, q);
}
bool CheckSphere(const Vector3& center, float radius, LayerMask mask, QueryTriggerInteraction q) {
  // One slot is enough, since only whether anything was found matters.
  Collider* one[1];
  return Active().OverlapSphereNonAlloc(center, radius, one, mask, q) > 0;
}

// Applies in the world of the first collider's scene. A collider paired with itself is ignored.
void IgnoreCollision(Collider& a, Collider& b, bool ignore) {
  if (&a == &b) return;
  PhysicsWorldImpl& w = PhysicsWorld::Of(a.gameObject().scene()).impl();
  uint64_t key = PairKey(a.colliderId(), b.colliderId());
  if (!ignore) {
    w.ignored.erase(key);
    return;
  }
  w.ignored.insert(key);
  // Drop any pair Bullet already keeps between them, with its contacts.
  auto objectOf = [](Collider& c) -> btCollisionObject* {
    // A collider in a body has no object of its own, so the body's object stands for it, and
    // dropping the pair then affects all children of that body.
    if (!c.handle()) return nullptr;
    if (c.handle()->object) return c.handle()->object.get();
    if (c.handle()->body) return c.handle()->body->body.get();
    return nullptr;
  };
  btCollisionObject* oa = objectOf(a);
  btCollisionObject* ob = objectOf(b);
  // Without a broadphase entry on both sides Bullet cannot hold a pair, and there is nothing to
  // drop.
  if (oa && ob && oa->getBroadphaseHandle() && ob->getBroadphaseHandle())
    w.world.getPairCache()->removeOverlappingPair(oa->getBroadphaseHandle(), ob->getBroadphaseHandle(),
                                                  &w.dispatcher);
}
bool GetIgnoreCollision(const Collider& a, const Collider& b) {
  PhysicsWorldImpl& w = PhysicsWorld::Of(a.gameObject().scene()).impl();
  return w.ignored.count(PairKey(a.colliderId(), b.colliderId())) > 0;
}
// Layers outside 0 to 31 are ignored. Both directions are written to keep the matrix symmetric,
// because the collision tests look up only one of them.
void IgnoreLayerCollision(int l1, int l2, bool ignore) {
  if (l1 < 0 || l1 > 31 || l2 < 0 || l2 > 31) return;
  auto& m = g_settings->layerIgnore;
  auto set = [&](int i, int j) {
    if (ignore) m[static_cast<size_t>(i)] |= 1u << j;
    else m[static_cast<size_t>(i)] &= ~(1u << j);
  };
  set(l1, l2);
  set(l2, l1);
}
bool GetIgnoreLayerCollision(int l1, int l2) {
  if (l1 < 0 || l1 > 31 || l2 < 0 || l2 > 31) return false;
  return g_settings->layerIgnore[static_cast<size_t>(l1)] >> l2 & 1u;
}
void SyncTransforms() { Active().SyncTransforms(); }
}  // namespace Physics

KELT_REGISTER_COMPONENT(BoxCollider);
KELT_REGISTER_COMPONENT(SphereCollider);
KELT_REGISTER_COMPONENT(CapsuleCollider);
KELT_REGISTER_COMPONENT(MeshCollider);
KELT_REGISTER_COMPONENT(Rigidbody);

}  // namespace Kelt

/*
 * Mirrors collider and rigidbody components into a Bullet world and keeps that mirror in step as
 * components are enabled, changed, disabled and destroyed. Enabling a collider gives it a handle,
 * which Place then either puts into its rigidbody's compound shape or files as a standalone
 * collision object; Unplace undoes this while the handle lives on. Changes to a body go through
 * RebuildBody, which ends in SettleBody, where the body enters the world itself or joins a group
 * of kinematic siblings that share one proxy body. Shapes are held by the handles while objects
 * and compounds merely point at them, so a shape has to be detached before it is freed. Code that
 * alters simulation state sets stepNeeded.
 */
#include "platform/physics/physics_world.h"

#include "platform/engine/time.h"
#include "platform/physics/character_controller.h"
#include "platform/physics/physics_internal.h"

#include <algorithm>
#include <atomic>

namespace Kelt {

namespace {
// Ids start at 1 and the counter is atomic, so colliders constructed on different threads still
// get distinct ids.
std::atomic<uint32_t> g_nextColliderId{1};
}  // namespace

// ---- Shapes, colliders and bodies in the world -------------------------------------

std::unique_ptr<btCollisionShape> PhysicsWorldImpl::MakeShape(Collider& c, Collider::Handle& h, const Vector3& scale) {
  // Expects non-negative scale, since the extents below are compared and clamped as sizes. The
  // offset is reset because a handle is reused across placements, and mesh shapes leave it at
  // identity.
  h.offset = btTransform::getIdentity();
  const float maxScale = std::max({scale.x, scale.y, scale.z});
  if (auto* cc = dynamic_cast<CharacterController*>(&c)) {
    // A unit capsule: radius 1, cylinder height 2, so a half height of 1. ShapeController can then
    // set real sizes purely through local scaling, and resize later without a new shape.
    auto s = std::make_unique<btCapsuleShape>(1.f, 2.f);
    ShapeController(*cc, h, *s);
    return s;
  }
  if (auto* b = dynamic_cast<BoxCollider*>(&c)) {
    Vector3 half = glm::max(glm::abs(b->size * scale) * 0.5f, Vector3(0.001f));
    h.offset.setOrigin(ToBt(b->center * scale));
    auto s = std::make_unique<btBoxShape>(ToBt(half));
    // Keeps the collision margin below the thinnest half extent: a half extent of 0.02 gives a
    // margin of 0.01, while 1 gives the full 0.04.
    s->setMargin(std::min(0.04f, std::min({half.x, half.y, half.z}) * 0.5f));
    return s;
  }
  if (auto* s = dynamic_cast<SphereCollider*>(&c)) {
    h.offset.setOrigin(ToBt(s->center * scale));
    // A sphere stays round under uneven scale by taking the largest axis: radius 0.5 at scale (1,
    // 2, 1) becomes 1.
    return std::make_unique<btSphereShape>(std::max(0.001f, s->radius * maxScale));
  }
  if (auto* cap = dynamic_cast<CapsuleCollider*>(&c)) {
    int dir = std::clamp(cap->direction, 0, 2);
    float axisScale = scale[dir];
    float sideScale = 0.f;
    for (int i = 0; i < 3; ++i)
      if (i != dir) sideScale = std::max(sideScale, scale[i]);
    float r = std::max(0.001f, cap->radius * sideScale);
    // The component's height includes both caps, while Bullet wants just the cylinder between
    // them. Height 2 with radius 0.5 gives 1; a height below the diameter gives 0, which is a
    // plain sphere.
    float cyl = std::max(0.f, cap->height * axisScale - 2.f * r);
    h.offset.setOrigin(ToBt(cap->center * scale));
    if (dir == 0) return std::make_unique<btCapsuleShapeX>(r, cyl);
    if (dir == 2) return std::make_unique<btCapsuleShapeZ>(r, cyl);
    return std::make_unique<btCapsuleShape>(r, cyl);
  }
  if (auto* m = dynamic_cast<MeshCollider*>(&c)) {
    h.mesh = m->mesh();
    h.meshArray.reset();
    // Less than one triangle yields no shape. Place then leaves the collider with a handle but
    // nothing in the world.
    if (!h.mesh || h.mesh->indices.size() < 3 || h.mesh->vertices.empty()) return nullptr;
    btIndexedMesh im;
    im.m_numTriangles = static_cast<int>(h.mesh->indices.size() / 3);
    // Bullet reads indices and vertices in place and makes no copy, so the mesh's buffers must
    // stay alive and unmoved for as long as the shape exists.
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
    if (scale != Vector3(1.f)) s->setLocalScaling(ToBt(scale));
    return s;
  }
  return nullptr;
}

// Resizes the unit capsule in place. Radius 0.5 and height 2 give a half cylinder of 0.5, so the
// scaling is (0.5, 0.5, 0.5) and the total height 2 * (0.5 + 0.5) = 2. The transform's scale plays
// no part. The raw, unclamped fields are recorded because PlaceNow compares them with the
// component to notice a change.
void PhysicsWorldImpl::ShapeController(const CharacterController& cc, Collider::Handle& h, btCollisionShape& shape) {
  float r = std::max(0.01f, cc.radius);
  float halfCyl = std::max(0.001f, cc.height * 0.5f - r);
  shape.setLocalScaling(btVector3(r, halfCyl, r));
  h.offset.setOrigin(ToBt(cc.center));
  h.ccRadius = cc.radius;
  h.ccHeight = cc.height;
  h.ccCenter = cc.center;
}

// The nearest Rigidbody up the hierarchy decides, even when it is disabled: the search then ends
// with null rather than going on to a body further up.
Rigidbody* PhysicsWorldImpl::OwningBody(Collider& c) {
  for (Transform* t = &c.transform(); t; t = t->parent()) {
    if (auto* rb = t->gameObject().GetComponent<Rigidbody>()) return rb->isActiveAndEnabled() ? rb : nullptr;
  }
  return nullptr;
}

void PhysicsWorldImpl::Add(Collider& c) {
  if (c.handle_) return;
  auto* h = new Collider::Handle();
  h->world = this;
  h->collider = &c;
  c.handle_ = h;
  // The handle knows its own slot, which lets Remove take it out in constant time by swapping in
  // the last one.
  h->index = handles.size();
  handles.push_back(h);
  c.transform().AddPoseWatcher();
  Place(*h);
}

// (Re)creates the collider's Bullet side: standalone or in its body.
void PhysicsWorldImpl::Place(Collider::Handle& h) {
  // The handle must hold no object and no body on entry; a collider still listed among a body's
  // children would be listed twice.
  stepNeeded = true;
  Collider& c = *h.collider;
  Transform& t = c.transform();
  h.scale = glm::abs(t.lossyScale());
  // Version, scale, trigger role and pose stamp record what this placement was built from, so
  // later changes can be told apart from it.
  h.shapeVersion = c.shapeVersion_;
  h.trigger = c.isTrigger;
  h.stamp = t.changeStamp();
  h.shape = MakeShape(c, h, h.scale);
  // Triggers, meshes and controllers stay out of compounds and get an object of their own,
  // whatever body is above them.
  Rigidbody* rb = c.isTrigger || dynamic_cast<MeshCollider*>(&c) || dynamic_cast<CharacterController*>(&c)
                      ? nullptr
                      : OwningBody(c);
  // The owner may be enabled but not yet have its Bullet body, depending on which component was
  // enabled first. The collider then stands alone until AddBody collects it.
  if (rb && rb->body_ && h.shape) {
    h.body = rb->body_;
    h.body->children.push_back(&h);
    h.body->dirty = true;
    RebuildBody(*h.body);
    return;
  }
  if (!h.shape) return;
  h.cls = c.isTrigger ? ObjClass::Trigger
                      : (dynamic_cast<MeshCollider*>(&c) || c.staticGeometry_ ? ObjClass::Static : ObjClass::Mover);
  h.actor = dynamic_cast<CharacterController*>(&c) != nullptr;
  h.movingTrigger = c.isTrigger && OwningBody(c) != nullptr;
  h.object = std::make_unique<btCollisionObject>();
  h.object->setCollisionShape(h.shape.get());
  // The cast to PhysObj matters: the pointer is stored as void* and read back as PhysObj*, so it
  // has to be exactly that base pointer.
  h.object->setUserPointer(static_cast<PhysObj*>(&h));
  h.object->setWorldTransform(PoseOf(t) * h.offset);
  int flags = h.object->getCollisionFlags();
  if (h.cls == ObjClass::Static) flags |= btCollisionObject::CF_STATIC_OBJECT;
  else flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
  // Overlaps with a trigger are still detected, but push nothing.
  if (h.cls == ObjClass::Trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  h.object->setCollisionFlags(flags);
  // Static geometry never moves: asleep, its bounds are not refreshed every step.
  h.object->setActivationState(h.cls == ObjClass::Static ? ISLAND_SLEEPING : DISABLE_DEACTIVATION);
  world.addCollisionObject(h.object.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
}

// Takes the collider's Bullet side away (the handle stays).
void PhysicsWorldImpl::Unplace(Collider::Handle& h) {
  stepNeeded = true;
  if (h.object) {
    // The object leaves the world before it is destroyed, as the world holds a bare pointer to it.
    world.removeCollisionObject(h.object.get());
    h.object.reset();
  }
  if (h.body) {
    auto& ch = h.body->children;
    ch.erase(std::remove(ch.begin(), ch.end(), &h), ch.end());
    h.body->dirty = true;
    // The handle is already off the children list, so the rebuilt compound no longer points at the
    // shape freed below.
    RebuildBody(*h.body);
    // Cleared only after the rebuild. If this was the body's last collider, the rebuild makes the
    // body leave its group, and LeaveGroup finds this collider's entry by its body pointer.
    h.body = nullptr;
  }
  h.shape.reset();
  h.meshArray.reset();
}

// With `ending` set, as the destructors do, the transform is left alone and ignored pairs are
// forgotten. A mere disable keeps those pairs, so they hold again once the collider is back.
void PhysicsWorldImpl::Remove(Collider& c, bool ending) {
  Collider::Handle* h = c.handle_;
  if (!h) return;
  stepNeeded = true;
  Unplace(*h);
  if (!ending) c.transform().RemovePoseWatcher();
  // Swap with the last slot, then correct the moved handle's index. When the handle is itself the
  // last, both lines write it onto itself.
  handles[h->index] = handles.back();
  handles[h->index]->index = h->index;
  handles.pop_back();
  c.handle_ = nullptr;
  delete h;
  if (ending && !ignored.empty()) ignored.EraseAllOf(c.colliderId());
  FireExitsFor(c.colliderId());
}

void PhysicsWorldImpl::AddBody(Rigidbody& rb) {
  if (rb.body_) return;
  stepNeeded = true;
  auto* b = new Rigidbody::Body();
  b->isBody = true;
  b->world = this;
  b->rb = &rb;
  rb.body_ = b;
  b->index = bodies.size();
  bodies.push_back(b);
  rb.transform().AddPoseWatcher();
  // Mass 0 and an empty compound are just enough to construct the body; RebuildBody fills in the
  // real values.
  btRigidBody::btRigidBodyConstructionInfo info(0.f, nullptr, &b->compound);
  b->body = std::make_unique<btRigidBody>(info);
  b->body->setUserPointer(static_cast<PhysObj*>(b));
  b->body->setWorldTransform(PoseOf(rb.transform()));
  b->stamp = rb.transform().changeStamp();
  // The new body is not in the world yet, so the rebuild has nothing to take out. It still ends by
  // filing the body there, as a ghost while it has no children.
  RebuildBody(*b, /*inWorld=*/false);
  // Velocities set while there was no body, or saved by RemoveBody, take effect here.
  b->body->setLinearVelocity(ToBt(rb.pendingVelocity_));
  b->body->setAngularVelocity(ToBt(rb.pendingAngular_));
  // Adopts colliders that were enabled earlier and stand alone. Unplace must come first, to drop
  // the standalone object; Place then finds rb.body_ set and adds the collider to the compound,
  // with one rebuild for each collider that has a shape.
  for (Collider* c : rb.GetComponentsInChildren<Collider>()) {
    if (!c->handle_ || c->handle_->body) continue;
    if (c->isTrigger || dynamic_cast<MeshCollider*>(c) || dynamic_cast<CharacterController*>(c)) continue;
    if (OwningBody(*c) != &rb) continue;
    Unplace(*c->handle_);
    Place(*c->handle_);
  }
}

void PhysicsWorldImpl::RemoveBody(Rigidbody& rb, bool ending) {
  Rigidbody::Body* b = rb.body_;
  if (!b) return;
  stepNeeded = true;
  // Has to come before the children's body pointers are cleared below, because the group picks out
  // this body's entries by them.
  LeaveGroup(*b);
  // Saved so that velocity() keeps answering and a later AddBody resumes with the same motion.
  rb.pendingVelocity_ = FromBt(b->body->getLinearVelocity());
  rb.pendingAngular_ = FromBt(b->body->getAngularVelocity());
  // A broadphase handle means the body is filed in the world; one represented by a group's proxy
  // has none.
  if (b->body->getBroadphaseHandle()) world.removeRigidBody(b->body.get());
  // A copy, since the list dies with the body while its colliders still have to be placed again.
  std::vector<Collider::Handle*> children = b->children;
  for (auto* h : children) {
    h->body = nullptr;
    h->shape.reset();
  }
  b->children.clear();
  bodies[b->index] = bodies.back();
  bodies[b->index]->index = b->index;
  bodies.pop_back();
  if (!ending) rb.transform().RemovePoseWatcher();
  rb.body_ = nullptr;
  delete b;
  // Done last: with rb.body_ null, Place cannot put the colliders back into the deleted body.
  for (auto* h : children) Place(*h);
}

// Takes the body out of the world, rebuilds its compound and properties from the component, and
// lets SettleBody file it again.
void PhysicsWorldImpl::RebuildBody(Rigidbody::Body& b, bool inWorld) {
  stepNeeded = true;
  if (inWorld && b.body->getBroadphaseHandle()) world.removeRigidBody(b.body.get());
  while (b.compound.getNumChildShapes() > 0) b.compound.removeChildShapeByIndex(b.compound.getNumChildShapes() - 1);
  Rigidbody& rb = *b.rb;
  btTransform inv = PoseOf(rb.transform()).inverse();
  float smallest = 1e9f;
  for (auto* h : b.children) {
    // Child poses are relative to the body. Scale is not applied here because MakeShape has
    // already built it into the shape and offset.
    btTransform local = inv * PoseOf(h->collider->transform()) * h->offset;
    b.compound.addChildShape(local, h->shape.get());
    btVector3 mn, mx;
    h->shape->getAabb(btTransform::getIdentity(), mn, mx);
    btVector3 ext = mx - mn;
    smallest = std::min({smallest, ext.x(), ext.y(), ext.z()});
  }
  // A body without colliders still needs a shape to move and have inertia, so a small sphere
  // stands in. Its diameter, 0.1, counts as the smallest extent, and contact response is switched
  // off below.
  b.ghost = b.children.empty();
  btCollisionShape* shape = &b.compound;
  if (b.ghost) {
    if (!b.placeholder) b.placeholder = std::make_unique<btSphereShape>(0.05f);
    shape = b.placeholder.get();
    smallest = 0.1f;
  }
  b.body->setCollisionShape(shape);
  int flags = b.body->getCollisionFlags() &
              ~(btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_NO_CONTACT_RESPONSE);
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
  // Turns a drag rate into Bullet's damping, the fraction lost per second, so that speed decays as
  // exp(-drag * t). Drag 1 gives 0.632, leaving 36.8% after one second; negative drag counts as 0.
  b.body->setDamping(1.f - std::exp(-std::max(0.f, rb.drag)), 1.f - std::exp(-std::max(0.f, rb.angularDrag)));
  // Forced: Bullet keeps a body that never sleeps so for good otherwise,
  // and a kinematic body turned dynamic (a ragdoll part) would never rest.
  b.body->forceActivationState(rb.isKinematic ? DISABLE_DEACTIVATION : ACTIVE_TAG);
  // Continuous detection is on by request or when some extent is under 0.5, where a fast body
  // could pass through things between steps. A smallest extent of 0.1 gives r = 0.05, a motion
  // threshold of 0.025 and a swept radius of 0.04. A threshold of 0 turns it off.
  if (rb.collisionDetectionMode == 1 || smallest < 0.5f) {
    float r = std::max(0.01f, smallest * 0.5f);
    b.body->setCcdMotionThreshold(r * 0.5f);
    b.body->setCcdSweptSphereRadius(r * 0.8f);
  } else {
    b.body->setCcdMotionThreshold(0.f);
  }
  // Must precede SettleBody: adding a body to the world gives it the world's gravity unless the
  // flag set here says otherwise.
  ApplyGravity(b);
  b.dirty = false;
  b.kinematic = rb.isKinematic;
  b.gravity = rb.useGravity;
  b.detect = rb.detectCollisions;
  b.mass = rb.mass;
  b.drag = rb.drag;
  b.angularDrag = rb.angularDrag;
  b.ccdMode = rb.collisionDetectionMode;
  SettleBody(b);
}

// Decides how the body is represented. A kinematic, colliding body that has colliders and a parent
// transform goes into the group for that parent and layer; others are filed in the world
// themselves. Expects a body about to join a group to be out of the world, as RebuildBody leaves
// it, or its shapes would be there twice.
void PhysicsWorldImpl::SettleBody(Rigidbody::Body& b) {
  Rigidbody& rb = *b.rb;
  Transform* parent = rb.isKinematic && rb.detectCollisions && !b.ghost ? rb.transform().parent() : nullptr;
  const int layer = rb.gameObject().layer();
  const bool left = b.group && (b.group->parent() != parent || b.group->layer != layer);
  if (left) LeaveGroup(b);
  if (parent) {
    // Already in the right group, but its colliders may have changed, so the shared compound is
    // collected anew.
    if (b.group) RebuildGroup(*b.group);
    else JoinGroup(b, *parent, layer);
    return;
  }
  if (b.body->getBroadphaseHandle()) return;
  if (left) {
    // Its own object stayed where it was when it joined.
    const btTransform pose = PoseOf(rb.transform());
    b.body->setWorldTransform(pose);
    b.body->setInterpolationWorldTransform(pose);
    b.stamp = rb.transform().changeStamp();
  }
  world.addRigidBody(b.body.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
}

// ---- Kinematic groups -------------------------------------------------------------

void PhysicsWorldImpl::JoinGroup(Rigidbody::Body& b, Transform& parent, int layer) {
  KinematicGroup* g = nullptr;
  for (auto* x : groups)
    if (x->layer == layer && x->parent() == &parent) g = x;
  if (!g) {
    g = new KinematicGroup();
    g->layer = layer;
    g->proxy.isBody = true;
    g->proxy.world = this;
    btRigidBody::btRigidBodyConstructionInfo info(0.f, nullptr, &g->proxy.compound);
    g->proxy.body = std::make_unique<btRigidBody>(info);
    g->proxy.body->setUserPointer(static_cast<PhysObj*>(&g->proxy));
    g->proxy.body->setCollisionFlags(g->proxy.body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    g->proxy.body->setActivationState(DISABLE_DEACTIVATION);
    g->proxy.ghost = false;
    g->proxy.kinematic = true;
    g->proxy.dirty = false;
    groups.push_back(g);
  }
  g->members.push_back(&b);
  b.group = g;
  RebuildGroup(*g);
}

// Entries are removed from two sets of parallel arrays: members with memberObjects, and the
// proxy's children with locals and seen. An index must mean the same item throughout its set.
void PhysicsWorldImpl::LeaveGroup(Rigidbody::Body& b) {
  KinematicGroup* g = b.group;
  if (!g) return;
  b.group = nullptr;
  for (size_t m = 0; m < g->members.size(); ++m)
    if (g->members[m] == &b) {
      g->members.erase(g->members.begin() + static_cast<long>(m));
      g->memberObjects.erase(g->memberObjects.begin() + static_cast<long>(m));
      break;
    }
  auto& ch = g->proxy.children;
  size_t kept = 0;
  // Compacts in place, keeping order: with children owned by a, b, a and b leaving, slots 0 and 2
  // move to 0 and 1 and the arrays shrink to 2.
  for (size_t i = 0; i < ch.size(); ++i)
    if (ch[i]->body != &b) {
      ch[kept] = ch[i];
      g->locals[kept] = g->locals[i];
      g->seen[kept++] = g->seen[i];
    }
  ch.resize(kept);
  g->locals.resize(kept);
  g->seen.resize(kept);
  // RefileGroup reads the first member, so an empty group has to be deleted before reaching it.
  if (g->members.empty()) {
    if (g->proxy.body->getBroadphaseHandle()) world.removeRigidBody(g->proxy.body.get());
    groups.erase(std::remove(groups.begin(), groups.end(), g), groups.end());
    delete g;
    return;
  }
  // The remaining local poses still hold, so the compound is refilled from them without reading
  // transforms again.
  RefileGroup(*g);
}

// Recollects the members' colliders with poses relative to the shared parent, so one pose on the
// proxy places them together.
void PhysicsWorldImpl::RebuildGroup(KinematicGroup& g) {
  const Transform& parent = *g.parent();
  g.pose = PoseOf(parent);
  g.inverse = g.pose.inverse();
  g.parentStamp = parent.changeStamp();
  g.parentScale = glm::abs(parent.lossyScale());
  g.proxy.children.clear();
  g.locals.clear();
  g.seen.clear();
  g.memberObjects.clear();
  for (auto* m : g.members) g.memberObjects.push_back(&m->rb->gameObject());
  for (auto* m : g.members)
    for (auto* h : m->children) {
      const Transform& t = h->collider->transform();
      g.proxy.children.push_back(h);
      g.locals.push_back(g.inverse * PoseOf(t) * h->offset);
      g.seen.push_back(SeenOf(t, parent));
    }
  RefileGroup(g);
}

void PhysicsWorldImpl::RefileGroup(KinematicGroup& g) {
  stepNeeded = true;
  btRigidBody& body = *g.proxy.body;
  // Out of the world and back: pairs and their contacts start afresh with
  // the new children (contact points name children by index).
  if (body.getBroadphaseHandle()) world.removeRigidBody(&body);
  btCompoundShape& c = g.proxy.compound;
  while (c.getNumChildShapes() > 0) c.removeChildShapeByIndex(c.getNumChildShapes() - 1);
  // Compound child i has to be proxy.children[i], for contacts to be traced back to the right
  // collider.
  for (size_t i = 0; i < g.proxy.children.size(); ++i) c.addChildShape(g.locals[i], g.proxy.children[i]->shape.get());
  g.proxy.rb = g.members.front()->rb;
  body.setCollisionShape(&c);
  body.setMassProps(0.f, btVector3(0, 0, 0));
  body.setWorldTransform(g.pose);
  // Bullet derives a kinematic body's velocity from the change between these two poses; setting
  // both keeps refiling from looking like motion.
  body.setInterpolationWorldTransform(g.pose);
  world.addRigidBody(&body, btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
}

void PhysicsWorldImpl::ApplyGravity(Rigidbody::Body& b) {
  stepNeeded = true;
  if (b.rb->useGravity) {
    b.body->setFlags(b.body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
    b.body->setGravity(ToBt(gravity));
  } else {
    // The flag keeps Bullet from handing the body the world's gravity when it is added again; the
    // zero removes what it already has.
    b.body->setFlags(b.body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    b.body->setGravity(btVector3(0, 0, 0));
  }
}

// ---- Collider ---------------------------------------------------------------------

Collider::Collider() : colliderId_(g_nextColliderId.fetch_add(1)) {}

Collider::~Collider() {
  if (handle_) handle_->world->Remove(*this, /*ending=*/true);
}

void Collider::OnEnable() {
  PhysicsWorld::Of(gameObject().scene()).impl().Add(*this);
}

void Collider::OnDisable() {
  if (handle_) handle_->world->Remove(*this);
}

// Marks only: the shape in use stays until the world next syncs and finds that the handle was
// built from an older version.
void Collider::MarkShapeDirty() {
  ++shapeVersion_;
  if (handle_) handle_->world->shapesDirty = true;
}

void Collider::SetTrigger(bool t) {
  if (t == isTrigger) return;
  isTrigger = t;
  if (handle_) {
    // Kept in a local because Remove deletes the handle it is read from.
    PhysicsWorldImpl* w = handle_->world;
    w->Remove(*this);  // pairs under the old role end
    w->Add(*this);
  }
}

// Before the collider sits in a body, this walks up to the nearest Rigidbody and, unlike
// OwningBody, returns it even when disabled.
Rigidbody* Collider::attachedRigidbody() const {
  if (handle_ && handle_->body) return handle_->body->rb;
  for (const Transform* t = &transform(); t; t = t->parent())
    if (auto* rb = t->gameObject().GetComponent<Rigidbody>()) return rb;
  return nullptr;
}

// Uses the transform's current pose with the shape as last built. Without a shape, both corners
// are the transform's position.
void Collider::GetBounds(Vector3& min, Vector3& max) const {
  min = max = transform().position();
  if (!handle_ || !handle_->shape) return;
  btTransform w = PhysicsWorldImpl::PoseOf(transform()) * handle_->offset;
  btVector3 mn, mx;
  handle_->shape->getAabb(w, mn, mx);
  min = FromBt(mn);
  max = FromBt(mx);
}

// Computed from the component's fields and transform, so it works without a handle. A point inside
// the collider comes back as itself.
Vector3 Collider::ClosestPoint(const Vector3& p) const {
  const Transform& t = transform();
  Vector3 scale = glm::abs(t.lossyScale());
  Quaternion q = t.rotation();
  // Maps into a frame centred on the collider and turned with it, but in world units, since scale
  // touches only the centre offset.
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
    // The inside test also keeps a point at the very centre from dividing by zero.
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
    // The lambdas capture scale by reference, so this also changes their results: a controller's
    // centre is left unscaled, matching ShapeController.
    scale = Vector3(1.f);
  } else {
    // Mesh colliders end up here: the query point is returned unchanged, with no surface search.
    return p;
  }
  Vector3 l = toLocal(center);
  Vector3 seg{0.f};
  // Nearest point on the capsule's inner segment, then out by the radius. With half 0.5 along y, a
  // local point (2, 3, 0) gives the segment point (0, 0.5, 0) and the direction (2, 2.5, 0).
  seg[dir] = std::clamp(l[dir], -half, half);
  Vector3 d = l - seg;
  float len = glm::length(d);
  return len <= r ? p : toWorld(center, seg + d * (r / len));
}

void MeshCollider::SetMesh(std::shared_ptr<const TriangleMesh> mesh) {
  mesh_ = std::move(mesh);
  MarkShapeDirty();
}

// ---- Rigidbody ---------------------------------------------------------------------

Rigidbody::Rigidbody() = default;
Rigidbody::~Rigidbody() {
  if (body_) body_->world->RemoveBody(*this, /*ending=*/true);
}

void Rigidbody::OnEnable() { PhysicsWorld::Of(gameObject().scene()).impl().AddBody(*this); }
void Rigidbody::OnDisable() {
  if (body_) body_->world->RemoveBody(*this);
}

Vector3 Rigidbody::velocity() const { return body_ ? FromBt(body_->body->getLinearVelocity()) : pendingVelocity_; }
void Rigidbody::SetVelocity(const Vector3& v) {
  pendingVelocity_ = v;
  if (body_) {
    body_->body->setLinearVelocity(ToBt(v));
    // A sleeping body is not integrated, so without waking it the new velocity would have no
    // effect.
    body_->body->activate(true);
    body_->world->stepNeeded = true;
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
    body_->world->stepNeeded = true;
  }
}
Vector3 Rigidbody::position() const {
  // A grouped body's own Bullet object stays where it was when it joined, so the transform is the
  // one to ask.
  return body_ && !body_->group ? FromBt(body_->body->getWorldTransform().getOrigin()) : transform().position();
}
Quaternion Rigidbody::rotation() const {
  return body_ && !body_->group ? FromBt(body_->body->getWorldTransform().getRotation()) : transform().rotation();
}

void Rigidbody::SetKinematic(bool k) {
  if (k == isKinematic) return;
  isKinematic = k;
  // A full rebuild, since this changes mass, flags and activation and may move the body into or
  // out of a group.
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

void Rigidbody::AddForce(const Vector3& f, ForceMode mode) {
  if (!body_) {
    // Without a body, instant changes are saved up in the pending velocity (impulse 10 on mass 2
    // adds 5), while Force and Acceleration are dropped, having no step to act over.
    if (mode == ForceMode::Impulse) pendingVelocity_ += f / std::max(0.0001f, mass);
    if (mode == ForceMode::VelocityChange) pendingVelocity_ += f;
    return;
  }
  btRigidBody& b = *body_->body;
  if (isKinematic) return;
  b.activate(true);
  body_->world->stepNeeded = true;
  switch (mode) {
    case ForceMode::Force: b.applyCentralForce(ToBt(f)); break;
    // Multiplying by mass cancels the division Bullet does later, so the result does not depend on
    // mass.
    case ForceMode::Acceleration: b.applyCentralForce(ToBt(f * mass)); break;
    case ForceMode::Impulse: b.applyCentralImpulse(ToBt(f)); break;
    case ForceMode::VelocityChange: b.setLinearVelocity(b.getLinearVelocity() + ToBt(f)); break;
  }
}

void Rigidbody::AddRelativeForce(const Vector3& f, ForceMode mode) { AddForce(rotation() * f, mode); }

void Rigidbody::AddForceAtPosition(const Vector3& f, const Vector3& point, ForceMode mode) {
  if (!body_ || isKinematic) {
    AddForce(f, mode);
    return;
  }
  btRigidBody& b = *body_->body;
  b.activate(true);
  body_->world->stepNeeded = true;
  // Bullet takes the point relative to the centre of mass; this lever arm is what adds spin to the
  // push.
  btVector3 rel = ToBt(point) - b.getCenterOfMassPosition();
  switch (mode) {
    case ForceMode::Force: b.applyForce(ToBt(f), rel); break;
    case ForceMode::Acceleration: b.applyForce(ToBt(f * mass), rel); break;
    case ForceMode::Impulse: b.applyImpulse(ToBt(f), rel); break;
    case ForceMode::VelocityChange: b.applyImpulse(ToBt(f * mass), rel); break;
  }
}

void Rigidbody::AddTorque(const Vector3& t, ForceMode mode) {
  if (!body_ || isKinematic) {
    if (mode == ForceMode::VelocityChange) pendingAngular_ += t;
    return;
  }
  btRigidBody& b = *body_->body;
  b.activate(true);
  body_->world->stepNeeded = true;
  switch (mode) {
    case ForceMode::Force: b.applyTorque(ToBt(t)); break;
    case ForceMode::Acceleration:
      // Applied at once as one fixed step's worth, independent of inertia: 10 with a 0.02 s step
      // adds 0.2 rad/s.
      b.setAngularVelocity(b.getAngularVelocity() + ToBt(t * Time::fixedDeltaTime()));
      break;
    case ForceMode::Impulse: b.applyTorqueImpulse(ToBt(t)); break;
    case ForceMode::VelocityChange: b.setAngularVelocity(b.getAngularVelocity() + ToBt(t)); break;
  }
}

void Rigidbody::AddRelativeTorque(const Vector3& t, ForceMode mode) { AddTorque(rotation() * t, mode); }

void Rigidbody::AddExplosionForce(float force, const Vector3& center, float radius, float upwardsModifier,
                                  ForceMode mode) {
  Vector3 pos = position();
  // Distance to the nearest point of the body's solid colliders.
  float dist = glm::length(pos - center);
  if (body_)
    for (auto* h : body_->children) dist = std::min(dist, glm::length(h->collider->ClosestPoint(center) - center));
  // Beyond the radius nothing happens. A radius of 0 or less means no limit and, below, no
  // falloff.
  if (radius > 0.f && dist > radius) return;
  // Lowering the source tilts the push upwards; the distance used for falloff is not affected.
  Vector3 from = center - Vector3(0.f, upwardsModifier, 0.f);
  Vector3 dir = pos - from;
  float len = glm::length(dir);
  dir = len > 1e-5f ? dir / len : Vec3::up;
  // Linear falloff: at distance 2.5 of radius 10, a force of 100 acts as 75. A centre inside one
  // of the body's colliders counts as distance 0 and gives full force.
  float scale = radius > 0.f ? 1.f - dist / radius : 1.f;
  AddForce(dir * (force * scale), mode);
}

// Moves the transform at once; the Bullet side is not touched here.
void Rigidbody::MovePosition(const Vector3& p) { transform().SetPosition(p); }
void Rigidbody::MoveRotation(const Quaternion& q) { transform().SetRotation(q); }
void Rigidbody::Sleep() {
  if (body_ && !isKinematic) {
    body_->body->setActivationState(ISLAND_SLEEPING);
    body_->world->stepNeeded = true;
  }
}
void Rigidbody::WakeUp() {
  if (body_) {
    body_->body->activate(true);
    body_->world->stepNeeded = true;
  }
}
bool Rigidbody::IsSleeping() const { return body_ && !body_->body->isActive(); }

namespace detail {

void MarkStaticGeometry(Collider& c) {
  c.staticGeometry_ = true;
  if (Collider::Handle* h = c.handle()) {
    // Place picks the object's class and flags, so a collider already in the world has to be
    // placed again to become static.
    h->world->Unplace(*h);
    h->world->Place(*h);
  }
}

void PlaceNow(Collider& c) {
  Collider::Handle* h = c.handle();
  // Works on standalone colliders; one inside a body's compound has no object of its own and is
  // left as it is.
  if (!h || !h->object) return;
  if (auto* cc = dynamic_cast<CharacterController*>(&c);
      cc && h->shape && (cc->radius != h->ccRadius || cc->height != h->ccHeight || cc->center != h->ccCenter))
    PhysicsWorldImpl::ShapeController(*cc, *h, *h->shape);
  const Transform& t = c.transform();
  h->object->setWorldTransform(PhysicsWorldImpl::PoseOf(t) * h->offset);
  // Refreshes this object's broadphase bounds, so queries find it at the new pose without waiting
  // for a step.
  h->world->world.updateSingleAabb(h->object.get());
  // Records the pose as applied.
  h->stamp = t.changeStamp();
  h->world->stepNeeded = true;
}

}  // namespace detail

KELT_REGISTER_COMPONENT(BoxCollider);
KELT_REGISTER_COMPONENT(SphereCollider);
KELT_REGISTER_COMPONENT(CapsuleCollider);
KELT_REGISTER_COMPONENT(MeshCollider);
KELT_REGISTER_COMPONENT(Rigidbody);

}  // namespace Kelt

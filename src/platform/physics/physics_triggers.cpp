/*
 * Turns the contact manifolds of a Bullet step into trigger and collision callbacks on components.
 * CollectPairs lists what touches now, sorted and without duplicates, and DispatchEvents then
 * merges those lists by key with the ones kept from the previous step. A trigger pair found on one
 * side only has begun or ended; contacts have a begin event but no end event. FireExitsFor works
 * outside that rhythm: it takes one collider's pairs out of the kept lists and sends their exits
 * at once, so the next merge doesn't end them again.
 */
#include "platform/physics/physics_world.h"

#include "platform/physics/character_controller.h"

#include <algorithm>

namespace Kelt {

// ---- Trigger and contact pairs ---------------------------------------------------------

void PhysicsWorldImpl::CollectPairs() {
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
    // Bullet also keeps points that are close but still apart, with a positive distance. Only a
    // point at zero or below counts as touching.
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
      // The trigger goes first, so its id is the high half of the key: trigger 7 touching collider
      // 3 gives 7 << 32 | 3, whichever body Bullet listed first. Two triggers keep Bullet's order.
      if (c1 == ObjClass::Trigger && c0 != ObjClass::Trigger) std::swap(a, b);
      triggersNow.push_back({(static_cast<uint64_t>(a->colliderId()) << 32) | b->colliderId(), a, b});
      continue;
    }
    ContactPair cp{PairKey(a->colliderId(), b->colliderId()), a, b, {}, {}};
    cp.contact.point = FromBt(pt->getPositionWorldOnB());
    cp.contact.normal = FromBt(pt->m_normalWorldOnB);  // from b towards a
    cp.contact.separation = pt->getDistance();
    auto velOf = [](const btCollisionObject* o) {
      if (auto* rb = btRigidBody::upcast(o)) return FromBt(rb->getLinearVelocity());
      return Vector3(0.f);
    };
    // Linear velocity only, of a as seen from b; an object that is no rigid body counts as
    // standing still.
    cp.relativeVelocity = velOf(o0) - velOf(o1);
    contactsNow.push_back(cp);
  }
  // std::unique drops only neighbours, and the merge in DispatchEvents needs ascending keys.
  std::sort(triggersNow.begin(), triggersNow.end());
  triggersNow.erase(std::unique(triggersNow.begin(), triggersNow.end(),
                                [](auto& x, auto& y) { return x.key == y.key; }),
                    triggersNow.end());
  std::sort(contactsNow.begin(), contactsNow.end());
  contactsNow.erase(std::unique(contactsNow.begin(), contactsNow.end(),
                                [](auto& x, auto& y) { return x.key == y.key; }),
                    contactsNow.end());
}

void PhysicsWorldImpl::SendTrigger(Collider& self, Collider& other, bool enter) {
  auto sendTo = [&](GameObject& go) {
    auto& comps = go.components();
    // Walks by index and reads the size anew each time, because a callback may add components and
    // move the array.
    for (size_t i = 0; i < comps.size(); ++i) {
      Component* c = comps[i].get();
      // Asked again for each component: the callback before may have destroyed or disabled any of
      // them.
      if (!c->IsAlive() || !c->isActiveAndEnabled() || !other.IsAlive()) continue;
      if (enter) c->OnTriggerEnter(other);
      else c->OnTriggerExit(other);
    }
  };
  if (!self.IsAlive()) return;
  GameObject& go = self.gameObject();
  sendTo(go);
  // A collider on a child object also reports to its rigidbody's object, but not twice when both
  // are the same.
  if (Rigidbody* rb = self.attachedRigidbody(); rb && &rb->gameObject() != &go) sendTo(rb->gameObject());
}

void PhysicsWorldImpl::SendCollision(Collider& self, Collider& other, const ContactPoint& cp, const Vector3& relVel) {
  if (!self.IsAlive() || !other.IsAlive()) return;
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

void PhysicsWorldImpl::DispatchEvents() {
  scratchTriggers.clear();
  std::swap(triggers, scratchTriggers);  // scratch = previous
  // A copy, so that FireExitsFor can erase from the kept list during a callback while the loops
  // below walk triggersNow and the scratch list.
  triggers = triggersNow;
  scratchContacts.clear();
  std::swap(contacts, scratchContacts);
  contacts = contactsNow;
  size_t i = 0, j = 0;
  auto& prev = scratchTriggers;
  auto& now = triggersNow;
  // With previous keys {2, 5} and current keys {5, 9}, this pass sends the exit for 2 and the next
  // one the enter for 9; 5 is in both and stays silent.
  for (i = 0, j = 0; i < prev.size();) {
    if (j < now.size() && now[j].key < prev[i].key) {
      ++j;
    } else if (j < now.size() && now[j].key == prev[i].key) {
      ++i, ++j;
    } else {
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
      if (t && o && t->handle_ && o->handle_) {
        SendTrigger(*t, *o, true);
        SendTrigger(*o, *t, true);
      }
      ++j;
    }
  }
  auto& cprev = scratchContacts;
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
        // The normal points from b towards a, so b gets it reversed, as it does the relative
        // velocity.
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
void PhysicsWorldImpl::FireExitsFor(uint32_t id) {
  // Pairs are taken out of the list before any callback runs, since a callback may change the
  // list.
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
  // Contacts go without an event; if the two touch again later, that counts as a new collision.
  contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                [id](const ContactPair& p) {
                                  return static_cast<uint32_t>(p.key >> 32) == id ||
                                         static_cast<uint32_t>(p.key) == id;
                                }),
                 contacts.end());
  for (auto& p : ended) {
    Collider* t = p.trigger.raw();
    Collider* o = p.other.raw();
    if (!t || !o) continue;
    if (t->IsAlive()) SendTriggerForce(*t, *o);
    if (o->IsAlive()) SendTriggerForce(*o, *t);
  }
}

// Unlike SendTrigger, doesn't ask whether other is alive: a collider being destroyed must still be
// reported as leaving.
void PhysicsWorldImpl::SendTriggerForce(Collider& self, Collider& other) {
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

}  // namespace Kelt

#pragma once
// Helpers for the physics, controller, navigation and map tests.

#include "platform/physics/character_controller.h"
#include "platform/engine/component.h"
#include "platform/engine/device.h"
#include "platform/physics/map.h"
#include "platform/physics/navigation.h"
#include "platform/physics/physics.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include "common/temp_resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelt_phys {

using namespace Kelt;

// Records the physics callbacks its object receives.
class ContactLog : public Component {
 public:
  void OnTriggerEnter(Collider& other) override { events.push_back("enter:" + other.name()); }
  void OnTriggerExit(Collider& other) override { events.push_back("exit:" + other.name()); }
  void OnCollisionEnter(const Collision& c) override {
    events.push_back("hit:" + c.gameObject->name());
    lastNormal = c.contact.normal;
    lastPoint = c.contact.point;
  }
  std::vector<std::string> events;
  Vector3 lastNormal{0.f};
  Vector3 lastPoint{0.f};
};

inline GameObject& Box(const std::string& name, const Vector3& pos, const Vector3& size, int layer = 0,
                       bool trigger = false) {
  GameObject& go = GameObject::Create(name);
  go.SetLayer(layer);
  go.transform().SetPosition(pos);
  auto& b = go.AddComponent<BoxCollider>();
  b.SetSize(size);
  b.SetTrigger(trigger);
  return go;
}

inline GameObject& Ball(const std::string& name, const Vector3& pos, float radius, float mass = 1.f) {
  GameObject& go = GameObject::Create(name);
  go.transform().SetPosition(pos);
  go.AddComponent<SphereCollider>().SetRadius(radius);
  go.AddComponent<Rigidbody>().SetMass(mass);
  return go;
}


}  // namespace kelt_phys

#pragma once
// Driving the local player's character on a real map: its controller, a
// teleport, and keys and axes held.

#include "combat_fixture.h"

#include "player/qn_FirstPersonController.h"

namespace kelt_combat_test {

inline qn_FirstPersonController* Mover(Member& m) {
  GameObject* go = CharacterOf(m, m);
  return go ? go->GetComponent<qn_FirstPersonController>() : nullptr;
}

inline Vector3 Feet(Member& m) {
  GameObject* go = CharacterOf(m, m);
  return m.On([&] { return go->transform().position(); });
}

inline void Teleport(Member& m, Vector3 p, float yaw = 0.f) {
  qn_FirstPersonController* c = Mover(m);
  ASSERT_NE(c, nullptr);
  m.On([&] {
    c->Teleport(p, yaw);
    return 0;
  });
}

// Keys and axes held from now on (until changed).
struct Hold {
  float h = 0.f, v = 0.f;
  bool run = false, crouch = false;
};
inline void Drive(Member& m, Hold in) {
  InputState& i = m.device->input();
  i.SetAxis("Horizontal", in.h);
  i.SetAxis("Vertical", in.v);
  i.SetKey(KeyCode::LeftShift, in.run);
  i.SetKey(KeyCode::C, in.crouch);
}
inline void Press(CombatSim& s, Member& m, KeyCode k) {
  m.device->input().SetKey(k, true);
  s.sim.Step();
  m.device->input().SetKey(k, false);
}

}  // namespace kelt_combat_test

/*
 * Builds a single first-person gun under a camera on one device and lets a test drive it by frames
 * and key presses. BareGun creates the update manager, a root with a settable movement state, the
 * camera and the gun, then wakes the gun and lets a second pass. Tests afterwards change input or
 * fields and call Step or Run to see the effect.
 */
#pragma once
// One device, no room: a first-person gun on its own (or under a loadout
// and a camera), driven frame by frame.

#include "core/game_data.h"
#include "core/update_manager.h"
#include "platform/engine/device.h"
#include "platform/engine/input.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "player/player_seams.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_WeaponAnimation.h"

#include <gtest/gtest.h>

namespace kelt_gun_test {

using namespace Kelt;

// The movement state the gun reads.
class FakeMotion : public Component, public IPlayerMotion {
 public:
  PlayerState state = PlayerState::Idle;
  bool crouch = false;
  PlayerState State() const override { return state; }
  bool isCrouching() const override { return crouch; }
  float RunFov() const override { return 0.f; }
};

struct BareGun {
  Device device{"gun"};
  DeviceScope scope{device};
  GameObject* root = nullptr;
  qn_Gun* gun = nullptr;
  FakeMotion* motion = nullptr;

  // `edit` sets the gun's authored fields before it wakes.
  explicit BareGun(int gunID = 0, AmmunitionType mode = AmmunitionType::Bullets,
                   const std::function<void(qn_Gun&)>& edit = {}, bool withAnimation = false) {
    qn_GameData::Instance().AmmoType = mode;
    GameObject::Create("UpdateManager").AddComponent<qn_UpdateManager>();
    root = &GameObject::Create("A");
    motion = &root->AddComponent<FakeMotion>();
    GameObject& cam = GameObject::Create("Camera", &root->transform());
    cam.transform().SetLocalPosition(Vector3(0.f, 1.6f, 0.f));
    cam.AddComponent<Camera>();
    GameObject& go = GameObject::Create("Gun", &cam.transform());
    // The gun stays inactive while its fields, the caller's edits and the optional animation model
    // are put in place, so it wakes with them already set.
    go.SetActive(false);
    gun = &go.AddComponent<qn_Gun>();
    gun->GunID = gunID;
    if (edit) edit(*gun);
    if (withAnimation) {
      GameObject& model = GameObject::Create("Model", &go.transform());
      Animator& a = model.AddComponent<Animator>();
      a.stateLengths = {{"Draw", 0.5f}, {"Hide", 0.3f}, {"Fire", 0.1f}, {"StartReload", 0.3f},
                        {"Insert", 0.4f}, {"EndReload", 0.3f}, {"AfterReload", 0.3f}};
      model.AddComponent<qn_WeaponAnimation>().InsertSpeed = 0.4f;
    }
    gun->Initialized();
    Cursor::SetLock(Presentation::CursorLock::Locked);
    go.SetActive(true);
    // One second is longer than the 0.5 s draw, so tests begin with the weapon ready.
    Run(1.0);
  }

  void Step(double dt = 1.0 / 60.0) { device.Tick(dt); }
  void Run(double seconds, double dt = 1.0 / 60.0) {
    for (double t = 0; t < seconds - 1e-9; t += dt) Step(dt);
  }
  void Hold(bool down) { device.input().SetMouseButton(0, down); }
  void Key(KeyCode k) {
    device.input().SetKey(k, true);
    // Press and release each get a frame of their own, so the next Key call counts as a new press.
    Step();
    device.input().SetKey(k, false);
    Step();
  }
};

}  // namespace kelt_gun_test

#pragma once
// A weapon lying in the world. Only the local player's machine notices its
// character touching (or looking at) it; taking it asks every member to
// remove it, and the taker's gun manager gets the weapon.

#include "core/enums.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/json.h"

#include <cstdint>

namespace Kelt {

struct qn_GunInfo;

// The ammunition that comes with a dropped weapon.
struct m_Info {
  int Clips = 0;
  int Bullets = 0;
  KELT_RECORD(m_Info, Clips, Bullets)
};

class qn_GunPickUp : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_GunPickUp)

  int GunID = 0;
  DetectMode m_DetectMode = DetectMode::Trigger;
  bool PickupOnCollide = true;  // false for the first kArmDelay seconds of its life
  bool SentPickup = false;      // a removal request is on its way
  bool AutoDestroy = true;
  float DestroyIn = 15.f;  // seconds
  m_Info Info;
  KELT_FIELDS(qn_GunPickUp, GunID, m_DetectMode, PickupOnCollide, SentPickup, AutoDestroy, DestroyIn, Info)

  static constexpr float kArmDelay = 2.f;  // seconds before a new pick-up can be taken

  // Run-time state.
  bool Into = false;                    // the local character is inside the trigger
  const qn_GunInfo* CacheGun = nullptr;  // catalogue entry of GunID
  bool Equiped = false;                 // the local player carries this knife already
  Ref<NetworkView> localPlayerIn;
  uint32_t uniqueLocal = 0;  // this pick-up's id with the camera ray (unique per device)

  bool isFocus() const { return isFocus_; }
  // From the camera ray: shows or hides the prompt.
  void FocusThis(bool focus);
  // The touch button, and the E key once the pick-up is on offer.
  void Pickup();

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  void OnUpdate() override;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;

 private:
  void Leave();
  void Prompt(bool show);
  bool isFocus_ = false;
};

}  // namespace Kelt

/*
 * Offers a weapon lying in the world to the local character and sends the request to take it.
 * OnTriggerEnter opens the offer, which is shown at once or when the camera ray focuses it, and E
 * or the touch button leads to Pickup. That only passes a request to qn_GunPickUpManager; the
 * object is not removed here. Leave closes the offer on exit or destruction.
 */
#include "weapons/qn_GunPickUp.h"

#include "core/game_data.h"
#include "hud/qn_PickUpHud.h"
#include "match/qn_GameManager.h"
#include "platform/engine/device.h"
#include "platform/engine/input.h"
#include "platform/engine/scene.h"
#include "platform/physics/physics.h"
#include "weapons/qn_CameraRay.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_GunManager.h"
#include "weapons/qn_GunPickUpManager.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_GunPickUp);

namespace {
// Camera-ray ids: a per-device counter, so two pick-ups never share one.
DeviceStatic<uint32_t> gNextPickUpRayId{0};

NetworkView* LocalCharacterView(Collider& other) {
  if (!other.CompareTag("Player")) return nullptr;
  NetworkView* view = other.GetComponentInParent<NetworkView>();
  return view && view->isMine() ? view : nullptr;
}
}  // namespace

void qn_GunPickUp::Awake() {
  qn_UpdatableBehaviour::Awake();
  uniqueLocal = ++*gNextPickUpRayId;
  CacheGun = qn_GameData::Instance().GetWeapon(GunID);
}

void qn_GunPickUp::Start() {
  if (AutoDestroy) Destroy(&gameObject(), DestroyIn);
  PickupOnCollide = false;
  // A touch during this delay is turned away by OnTriggerEnter, and arming does not replay it.
  Invoke("Arm", kArmDelay, [this] { PickupOnCollide = true; });
}

void qn_GunPickUp::OnDestroy() {
  // Withdraws the prompt and the ray registration, which would otherwise outlive the object.
  if (Into) Leave();
  qn_UpdatableBehaviour::OnDestroy();
}

void qn_GunPickUp::Prompt(bool show) {
  if (qn_PickUpHud* hud = qn_PickUpHud::Instance()) hud->SetPickUp(show, GunID, this, Equiped);
}

void qn_GunPickUp::OnTriggerEnter(Collider& other) {
  qn_GameManager* gm = qn_GameManager::Instance();
  if (gm && gm->GameMatchState == MatchState::Waiting) return;
  if (!PickupOnCollide) return;
  NetworkView* view = LocalCharacterView(other);
  if (!view) return;
  Into = true;
  if (qn_GunPickUpManager* pum = qn_GunPickUpManager::Instance()) pum->SetLastTrigger(this);
  localPlayerIn = view;
  Equiped = false;
  // Only a knife can be marked as Equiped, which makes OnUpdate ignore E; another weapon already
  // carried can still be taken for its ammunition.
  if (CacheGun && CacheGun->Type == GunType::Knife)
    if (auto* guns = view->gameObject().GetComponentInChildren<qn_GunManager>(true))
      for (const auto& slot : guns->PlayerEquip)
        if (const qn_Gun* g = slot.get(); g && g->GunID == GunID) Equiped = true;
  if (m_DetectMode == DetectMode::Trigger) {
    Prompt(true);
  } else if (qn_CameraRay* ray = qn_CameraRay::Local()) {
    ray->Register(uniqueLocal);
  }
}

void qn_GunPickUp::OnTriggerExit(Collider& other) {
  if (!Into || !LocalCharacterView(other)) return;
  Leave();
}

void qn_GunPickUp::Leave() {
  Into = false;
  isFocus_ = false;
  Prompt(false);
  if (m_DetectMode == DetectMode::Raycast)
    if (qn_CameraRay* ray = qn_CameraRay::Local()) ray->Unregister(uniqueLocal);
  localPlayerIn.reset();
}

void qn_GunPickUp::FocusThis(bool focus) {
  isFocus_ = focus;
  Prompt(focus);
}

void qn_GunPickUp::OnUpdate() {
  if (!Into || Equiped || !Input::GetKeyDown(KeyCode::E)) return;
  if (m_DetectMode == DetectMode::Raycast) {
    if (!isFocus_) return;
  } else {
    qn_GunPickUpManager* pum = qn_GunPickUpManager::Instance();
    // Where several pick-ups overlap, E takes only the one entered last.
    if (!pum || pum->LastTrigger() != this) return;
  }
  Pickup();
}

void qn_GunPickUp::Pickup() {
  if (SentPickup) return;
  qn_GunPickUpManager* pum = qn_GunPickUpManager::Instance();
  if (!pum) return;
  // Set only once a manager is found, so a press without one can be repeated, while further
  // presses after sending do nothing.
  SentPickup = true;
  pum->SendPickUp(gameObject().name(), GunID, Info);
  Prompt(false);
}

}  // namespace Kelt

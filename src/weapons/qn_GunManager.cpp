/*
 * Runs a character's four weapon slots: filling them, switching, quick knife and grenade use,
 * pick-ups, drops and blocking. Awake fills the slots and Start draws the first weapon, after
 * which OnUpdate turns key presses into actions. Switches and pick-ups move currentWeaponIndex
 * early, while a coroutine handles the timed hide and draw. CanSwich is the shared gate: the
 * routines close it, and TakeWeapon or OnReturnWeapon opens it again. Ammunition leaves through
 * DropInfo as a {clips, bullets} pair and comes back through LoadFromPickUp.
 */
#include "weapons/qn_GunManager.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "hud/qn_AmmoHud.h"
#include "hud/qn_CrosshairHud.h"
#include "hud/qn_MatchHud.h"
#include "match/qn_GameManager.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_RoomMenu.h"
#include "player/qn_PlayerNetwork.h"
#include "platform/engine/input.h"
#include "platform/engine/log.h"
#include "progression/qn_ClassManager.h"
#include "weapons/qn_Gun.h"
#include "weapons/weapon_motion.h"
#include "weapons/weapon_seams.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_GunManager);

// --- ammunition through a drop ----------------------------------------------------

std::array<int, 2> qn_GunManager::DropInfo(const qn_Gun& gun, AmmunitionType mode) {
  if (mode == AmmunitionType::Clips) return {std::max(0, gun.numberOfClips), std::max(0, gun.bulletsLeft)};
  // A magazine size of zero or less counts as 1, which keeps the division and remainder below
  // defined.
  const int perClip = std::max(1, gun.bulletsPerClip);
  const int reserve = std::max(0, gun.numberOfClips);
  // In Bullets mode numberOfClips holds loose reserve rounds. With 30 per magazine, 25 loaded and
  // 70 in reserve, this gives {70 / 30, 25 + 70 % 30} = {2, 35}, so the second number may exceed
  // one magazine.
  return {reserve / perClip, std::max(0, gun.bulletsLeft) + reserve % perClip};
}

void qn_GunManager::LoadFromPickUp(qn_Gun& gun, int clips, int bullets, AmmunitionType mode) {
  const int perClip = std::max(1, gun.bulletsPerClip);
  clips = std::max(0, clips);
  bullets = std::max(0, bullets);
  if (mode == AmmunitionType::Clips) {
    gun.numberOfClips = clips;
    // In Clips mode rounds beyond one full magazine are not kept, as there is no loose reserve to
    // put them in.
    gun.bulletsLeft = std::min(bullets, perClip);
    return;
  }
  // The reverse of DropInfo: {2, 35} at 30 per magazine gives 2 * 30 + 5 = 65 in reserve and 30
  // loaded, the same 95 rounds that were dropped.
  gun.numberOfClips = clips * perClip + std::max(0, bullets - perClip);
  gun.bulletsLeft = std::min(bullets, perClip);
}

// --- set-up ------------------------------------------------------------------------

IGunPickUpManager* qn_GunManager::PickUpManager() const { return FindObjectOfType<IGunPickUpManager>(true); }

void qn_GunManager::Awake() {
  qn_UpdatableBehaviour::Awake();
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  // A character created after the match began would miss onMatchStart, so the timer's state is
  // read here as well.
  isGameStarted = timer && timer->TimeState == RoomTimeState::Started;
  SelectedClass = qn_ClassManager::Instance().m_Class;
  qn_RoomMenu::CurrentPlayerClass() = SelectedClass;
  FillSlots();
}

void qn_GunManager::FillSlots() {
  if (filled_) return;
  filled_ = true;
  qn_ClassManager::Instance().SetUpClasses(*this);
  for (auto& slot : PlayerEquip)
    if (qn_Gun* g = slot.get()) g->Initialized();
  currentWeaponIndex = std::clamp(currentWeaponIndex, 0, kSlots - 1);
}

void qn_GunManager::Start() {
  for (auto& slot : PlayerEquip)
    if (qn_Gun* g = slot.get()) g->Setup(true);
  DeactivateAll();
  if (qn_AmmoHud* hud = qn_AmmoHud::Instance()) {
    hud->SetLoadout(LoadoutIDs());
    hud->SelectSlot(currentWeaponIndex);
  }
  // If the authored slot is empty, the first filled one is drawn instead: with slots 1 and 3
  // filled and an index of 0, that is 1. With no weapon at all the index stays, TakeWeapon gets
  // null and the change event carries -1.
  if (!Slot(currentWeaponIndex))
    for (int i = 0; i < kSlots; ++i)
      if (Slot(i)) {
        currentWeaponIndex = i;
        break;
      }
  TakeWeapon(Slot(currentWeaponIndex));
  RaiseChangeWeapon();
  qn_GameManager* gm = qn_GameManager::Instance();
  // This has to come last: TakeWeapon has just shown the weapon and opened CanSwich, and
  // BlockAllWeapons undoes both.
  if (gm && gm->GameMatchState == MatchState::Waiting && !gm->EnterInGamePlay) BlockAllWeapons();
}

void qn_GunManager::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  if (listening_) return;
  listening_ = true;
  qn_EventHandler::OnPickUpGun().Add<&qn_GunManager::PickUpGun>(this);
  qn_EventHandler::onMatchStart().Add<&qn_GunManager::OnMatchStart>(this);
}

void qn_GunManager::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (!listening_) return;
  listening_ = false;
  qn_EventHandler::OnPickUpGun().Remove<&qn_GunManager::PickUpGun>(this);
  qn_EventHandler::onMatchStart().Remove<&qn_GunManager::OnMatchStart>(this);
}

void qn_GunManager::OnMatchStart() { isGameStarted = true; }

std::array<int, qn_GunManager::kSlots> qn_GunManager::LoadoutIDs() const {
  // Empty slots are reported as -1 because 0 is a valid weapon ID. The list spells out four
  // entries, so with a larger kSlots the extra ones would start at 0.
  std::array<int, kSlots> ids{-1, -1, -1, -1};
  for (int i = 0; i < kSlots; ++i)
    if (qn_Gun* g = Slot(i)) ids[static_cast<size_t>(i)] = g->GunID;
  return ids;
}

qn_Gun* qn_GunManager::Slot(int slot) const {
  if (slot < 0 || slot >= kSlots) return nullptr;
  return PlayerEquip[static_cast<size_t>(slot)].get();
}

qn_Gun* qn_GunManager::GetGunOnListById(int id) const {
  for (const auto& r : AllGuns)
    if (qn_Gun* g = r.get(); g && g->GunID == id) return g;
  Debug::LogError("Gun: " + std::to_string(id) + " has not been added on this player list.");
  return nullptr;
}

qn_Gun* qn_GunManager::GetCurrentWeapon() const { return Slot(currentWeaponIndex); }

int qn_GunManager::GetCurrentGunID() const {
  qn_Gun* g = GetCurrentWeapon();
  return g ? g->GunID : -1;
}

void qn_GunManager::DeactivateAll() {
  // Goes over AllGuns rather than the slots, so that a weapon just replaced by a pick-up, which no
  // longer has a slot, is hidden too.
  for (const auto& r : AllGuns)
    if (qn_Gun* g = r.get(); g && g->gameObject().activeSelf()) g->gameObject().SetActive(false);
}

void qn_GunManager::TakeWeapon(qn_Gun* gun) {
  if (gun) gun->gameObject().SetActive(true);
  // Opened even when gun is null, otherwise a switch that ends on an empty slot would leave
  // switching locked.
  CanSwich = true;
}

void qn_GunManager::RaiseChangeWeapon() { qn_EventHandler::ChangeWeaponEvent(GetCurrentGunID()); }

// --- the frame -------------------------------------------------------------------------

void qn_GunManager::OnUpdate() {
  if (!LookInputOpen()) return;
  InputStep();
  CurrentGun = Slot(currentWeaponIndex);
}

void qn_GunManager::InputStep() {
  if (!CanSwich || ChatInputOpen()) return;
  static constexpr KeyCode kSlotKeys[kSlots] = {KeyCode::Alpha1, KeyCode::Alpha2, KeyCode::Alpha3, KeyCode::Alpha4};
  for (int i = 0; i < kSlots; ++i)
    if (Input::GetKeyDown(kSlotKeys[i]) && i != currentWeaponIndex && Slot(i)) {
      ChangeCurrentWeaponTo(i);
      return;
    }
  if (Input::GetKeyDown(KeyCode::V)) {
    qn_Gun* knife = Slot(3);
    if (knife && knife->m_AllowQuickFire && currentWeaponIndex != 3 && !isFastFire) {
      DoFastKnifeShot();
      return;
    }
  }
  if (Input::GetKeyDown(KeyCode::G)) {
    qn_Gun* g = Slot(2);
    if (g && g->AllowQuickFire() && currentWeaponIndex != 2 && !isFastFire) {
      DoSingleGrenadeThrow();
      return;
    }
  }
  const float wheel = Input::GetAxis("Mouse ScrollWheel");
  if (wheel > 0.f) SwitchNext();
  else if (wheel < 0.f) SwitchPrevious();
}

// --- switching ----------------------------------------------------------------------------

int qn_GunManager::SwitchNext() {
  // Wraps from 3 to 0. An empty slot is not skipped: ChangeCurrentWeaponTo ignores it, yet the
  // slot asked for is still returned.
  const int next = (currentWeaponIndex + 1) % kSlots;
  ChangeCurrentWeaponTo(next);
  return next;
}

int qn_GunManager::SwitchPrevious() {
  const int prev = currentWeaponIndex == 0 ? kSlots - 1 : currentWeaponIndex - 1;
  ChangeCurrentWeaponTo(prev);
  return prev;
}

void qn_GunManager::ChangeCurrentWeaponTo(int next) {
  if (!CanSwich || ChatInputOpen()) return;
  qn_Gun* target = Slot(next);
  if (!target || !target->CanBeTaken()) return;
  PreviousGun = currentWeaponIndex;
  // The routine receives both slots as arguments because currentWeaponIndex moves on the next
  // line. During a timed switch GetCurrentWeapon therefore already returns the incoming weapon
  // while the old one is still being hidden.
  StartCoroutine("Switch", SwitchRoutine(currentWeaponIndex, next));
  currentWeaponIndex = next;
}

Routine qn_GunManager::SwitchRoutine(int from, int to) {
  CanSwich = false;
  if (qn_AmmoHud* hud = qn_AmmoHud::Instance()) hud->SelectSlot(to);
  qn_Gun* outgoing = Slot(from);
  // The value returned by DisableWeapon is used as a hiding time in seconds, and only
  // HideCompletelyAndThenDraw waits for it; HideAndDraw waits the fixed SwichTime and
  // CounterStrike does not wait.
  const float hide = outgoing ? outgoing->DisableWeapon(false) : 0.f;
  switch (changeWeaponStyle) {
    case ChangeWeaponStyle::HideAndDraw:
      if (Animator* head = HeadAnimator.get()) head->Play("SwichtGun", 0);
      co_await WaitForSeconds{SwichTime};
      break;
    case ChangeWeaponStyle::HideCompletelyAndThenDraw:
      if (Animator* head = HeadAnimator.get()) head->Play("SwichtGun", 0);
      co_await WaitForSeconds{hide};
      break;
    case ChangeWeaponStyle::CounterStrike:
      if (outgoing) outgoing->gameObject().SetActive(false);
      break;
  }
  DeactivateAll();
  // Slot(to) is looked up after the wait, so the weapon shown is the one the slot holds by then.
  // TakeWeapon also ends the lock set at the top.
  TakeWeapon(Slot(to));
  RaiseChangeWeapon();
}

// --- quick use ---------------------------------------------------------------------------------

void qn_GunManager::DoFastKnifeShot() {
  if (qn_Gun* knife = BeginQuickUse(3)) StartCoroutine("QuickUse", knife->FastKnifeFire([this] { OnReturnWeapon(); }));
}

void qn_GunManager::DoSingleGrenadeThrow() {
  if (qn_Gun* g = BeginQuickUse(2)) StartCoroutine("QuickUse", g->FastGrenadeFire([this] { OnReturnWeapon(); }));
}

qn_Gun* qn_GunManager::BeginQuickUse(int slot) {
  qn_Gun* quick = Slot(slot);
  if (!quick) return nullptr;
  isFastFire = true;
  // Stored before the index moves, since OnReturnWeapon uses it to find the way back: from slot 0
  // a knife strike goes to 3 and returns to 0.
  PreviousGun = currentWeaponIndex;
  if (qn_Gun* old = Slot(currentWeaponIndex)) {
    old->DisableWeapon(true);
    old->gameObject().SetActive(false);
  }
  currentWeaponIndex = slot;
  quick->gameObject().SetActive(true);
  CanSwich = false;
  return quick;
}

void qn_GunManager::OnReturnWeapon() {
  if (qn_Gun* quick = Slot(currentWeaponIndex)) quick->gameObject().SetActive(false);
  int back = PreviousGun;
  // When the remembered slot is empty or is the quick slot itself, the first other filled slot is
  // used; if there is none, the remembered index is kept.
  if (!Slot(back) || back == currentWeaponIndex)
    for (int i = 0; i < kSlots; ++i)
      if (Slot(i) && i != currentWeaponIndex) {
        back = i;
        break;
      }
  currentWeaponIndex = std::clamp(back, 0, kSlots - 1);
  if (qn_Gun* g = Slot(currentWeaponIndex)) g->gameObject().SetActive(true);
  isFastFire = false;
  CanSwich = true;
  if (qn_AmmoHud* hud = qn_AmmoHud::Instance()) hud->SelectSlot(currentWeaponIndex);
  RaiseChangeWeapon();
}

// --- blocking --------------------------------------------------------------------------------

void qn_GunManager::BlockAllWeapons() {
  // currentWeaponIndex is left as it is, so ReleaseWeapons(false) brings back the weapon that was
  // in hand.
  for (int i = 0; i < kSlots; ++i)
    if (qn_Gun* g = Slot(i)) g->gameObject().SetActive(false);
  if (qn_CrosshairHud* c = qn_CrosshairHud::Instance()) {
    c->Block(true);
    c->Show(false);
  }
  CanSwich = false;
  if (auto* sync = transform().root().gameObject().GetComponent<qn_PlayerNetwork>()) sync->SetWeaponBlocked(true);
}

void qn_GunManager::ReleaseWeapons(bool takeFirst) {
  CanSwich = true;
  if (qn_CrosshairHud* c = qn_CrosshairHud::Instance()) {
    c->Block(false);
    c->Show(true);
  }
  if (takeFirst) currentWeaponIndex = 0;
  TakeWeapon(Slot(currentWeaponIndex));
  if (auto* sync = transform().root().gameObject().GetComponent<qn_PlayerNetwork>()) sync->SetWeaponBlocked(false);
}

// --- pick-ups and drops ------------------------------------------------------------------------

void qn_GunManager::PickUpGun(const GunPickUpData& e) {
  IGunPickUpManager* pum = PickUpManager();
  if (!pum) {
    Debug::LogWarning("Need a 'Pick Up Manager' in scene!");
    return;
  }
  const AmmunitionType mode = qn_GameData::Instance().AmmoType;
  for (int i = 0; i < kSlots; ++i)
    if (qn_Gun* g = Slot(i); g && g->GunID == e.ID) {
      // A weapon already carried only gains ammunition, and no slot changes. OnPickUpAmmo is given
      // bullets first, while LoadFromPickUp takes clips first.
      g->OnPickUpAmmo(e.Bullets, e.Clips, 1);
      return;
    }
  qn_Gun* picked = GetGunOnListById(e.ID);
  if (!picked) return;
  qn_Gun* inHand = Slot(currentWeaponIndex);
  const int oldID = inHand ? inHand->GunID : -1;
  // Taken before the slot is overwritten, because the replaced weapon is dropped only later, in
  // PickUpRoutine. With an empty hand oldID stays -1 and the routine throws nothing, so the {3,
  // 30} is not used.
  const std::array<int, 2> oldAmmo = inHand ? DropInfo(*inHand, mode) : std::array<int, 2>{3, 30};
  int slot = -1;
  for (int i = 0; i < kSlots; ++i)
    if (!Slot(i)) {
      slot = i;
      break;
    }
  const bool replace = slot < 0;
  if (replace) slot = currentWeaponIndex;
  if (!picked->isInitialized) picked->Initialized();
  picked->Setup(true);
  LoadFromPickUp(*picked, e.Clips, e.Bullets, mode);
  PlayerEquip[static_cast<size_t>(slot)] = picked;
  if (qn_AmmoHud* hud = qn_AmmoHud::Instance()) hud->ReplaceSlot(slot, picked->GunID);
  StartCoroutine("PickUp", PickUpRoutine(slot, replace, oldID, oldAmmo));
}

// The arguments are taken by value because they are needed again after the wait, when the locals
// of PickUpGun are gone.
Routine qn_GunManager::PickUpRoutine(int slot, bool replace, int oldID, std::array<int, 2> oldAmmo) {
  CanSwich = false;
  if (Animator* head = HeadAnimator.get()) head->Play("TakeGun", 0);
  Ref<qn_Gun> outgoing;
  // The slot already holds the new weapon, so the one being put away is found by its active object
  // instead.
  for (const auto& r : AllGuns)
    if (qn_Gun* g = r.get(); g && g->gameObject().activeSelf()) outgoing = g;
  if (qn_Gun* g = outgoing.get()) g->DisableWeapon(false);
  PreviousGun = currentWeaponIndex;
  currentWeaponIndex = slot;
  co_await WaitForSeconds{PickUpTime};
  DeactivateAll();
  TakeWeapon(Slot(slot));
  if (replace && oldID >= 0)
    if (IGunPickUpManager* pum = PickUpManager()) {
      Transform* at = TrowPoint.get();
      pum->TrownGun(oldID, at ? at->position() : transform().position(), oldAmmo, true);
    }
  RaiseChangeWeapon();
}

void qn_GunManager::ThrwoCurrent(bool AutoDestroy) {
  Transform* at = TrowPoint.get();
  ThrwoCurrent(AutoDestroy, at ? at->position() : transform().position());
}

void qn_GunManager::ThrwoCurrent(bool AutoDestroy, const Vector3& throwPosition) {
  qn_Gun* g = Slot(currentWeaponIndex);
  if (!g) return;
  IGunPickUpManager* pum = PickUpManager();
  if (!pum) {
    Debug::LogWarning("Need a 'Pick Up Manager' in scene!");
    return;
  }
  // This only asks for a pick-up to be created; the weapon keeps its slot and its ammunition here.
  pum->TrownGun(g->GunID, throwPosition, DropInfo(*g, qn_GameData::Instance().AmmoType), AutoDestroy);
}

// --- head animator and sounds ----------------------------------------------------------------------

void qn_GunManager::HeadAnimation(int state, float) {
  Animator* head = HeadAnimator.get();
  if (!head) return;
  // States 0 to 2 go to the animator as the Reload value, 3 blends into Insert over 0.2 seconds,
  // and other values do nothing.
  if (state >= 0 && state <= 2) head->SetInteger("Reload", state);
  else if (state == 3) head->CrossFadeInFixedTime("Insert", 0.2f, 0);
}

void qn_GunManager::PlaySound(int id) {
  if (id != 0 || SwitchFireAudioClip.empty()) return;
  AudioSource* src = GetComponent<AudioSource>();
  if (!src) {
    src = &gameObject().AddComponent<AudioSource>();
    src->playOnAwake = false;
  }
  src->PlayOneShot(SwitchFireAudioClip);
}

}  // namespace Kelt

/*
 * Runs the local player's timed holds and the shared detonation countdown as coroutines. A press
 * starts a hold and a release cancels it; a hold that lasts its full time passes to the bomb's
 * OnLocalPlant or OnLocalDefuse. The countdown reads the bomb's planting time, then starts the
 * blasts and names the round's winner. The routine handles tell whether a sequence is running, so
 * the code that stops one also clears its handle.
 */
#include "modes/qn_DemolitionBombManager.h"

#include "core/properties_keys.h"
#include "core/team_wire.h"
#include "hud/qn_DemolitionUI.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "modes/qn_Demolition.h"
#include "modes/qn_DemolitionBomb.h"
#include "platform/engine/input.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"
#include "weapons/qn_GunManager.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DemolitionBombManager);

namespace {

constexpr float kDropRay = 5.f;  // metres down from a dying carrier

// At least 1 s, so the result can be a divisor: a configured 0 becomes 1.
float Seconds(int configured) { return static_cast<float>(std::max(1, configured)); }

}  // namespace

qn_DemolitionBombManager* qn_DemolitionBombManager::Instance() { return FindInstance<qn_DemolitionBombManager>(); }

bool qn_DemolitionBombManager::isLocalPlayerTheCarrier() const {
  return carrierActorNumber == MatchNet::Client().localActorNumber();
}

// Tells only about the carrier and the zone; callers also ask the bomb for isAvailableToPlant
// before they offer or start planting.
bool qn_DemolitionBombManager::canLocalPlant() const {
  const qn_Demolition* mode = qn_Demolition::Instance();
  return mode && mode->isLocalCarrierInZone();
}

// With 15 s left of 30 this gives 0.5. Zero means either that no countdown has run or that it has
// ended, so it can't tell the two apart.
float qn_DemolitionBombManager::getFinalCountPercentage() const {
  const qn_Demolition* mode = qn_Demolition::Instance();
  if (detonationTime <= 0.f || !mode) return 0.f;
  return detonationTime / Seconds(mode->DetonationTime);
}

// --- input ----------------------------------------------------------------------------

void qn_DemolitionBombManager::Update() { InputControl(); }

void qn_DemolitionBombManager::InputControl() {
  // Touch devices go through OnPlantButton and OnDefuseButton instead, which apply the same
  // conditions.
  if (Input::touchSupported()) return;
  const qn_Demolition* mode = qn_Demolition::Instance();
  const qn_DemolitionBomb* bomb = Bomb.get();
  if (!mode || !bomb) return;
  if (canLocalPlant() && bomb->isAvailableToPlant()) {
    if (Input::GetKeyDown(mode->plantKey)) PlantBomb();
    else if (Input::GetKeyUp(mode->plantKey)) CancelPlant(false);
  } else if (mode->bombInSight && bomb->isAvailableToDefuse()) {
    if (Input::GetKeyDown(mode->plantKey)) DefuseBomb();
    else if (Input::GetKeyUp(mode->plantKey)) CancelDefuse(false);
  }
}

void qn_DemolitionBombManager::OnPlantButton(bool press) {
  const qn_DemolitionBomb* bomb = Bomb.get();
  if (!canLocalPlant() || !bomb || !bomb->isAvailableToPlant()) return;
  isPlantButtonPressed = press;
  if (press) PlantBomb();
  else CancelPlant(false);
}

void qn_DemolitionBombManager::OnDefuseButton(bool press) {
  const qn_Demolition* mode = qn_Demolition::Instance();
  const qn_DemolitionBomb* bomb = Bomb.get();
  if (!mode || !mode->bombInSight || !bomb || !bomb->isAvailableToDefuse()) return;
  isDefuseButtonPressed = press;
  if (press) DefuseBomb();
  else CancelDefuse(false);
}

void qn_DemolitionBombManager::BlockWeapons() {
  qn_GameManager* gm = qn_GameManager::Instance();
  if (GameObject* me = gm ? gm->LocalPlayer.get() : nullptr)
    if (auto* guns = me->GetComponentInChildren<qn_GunManager>()) guns->BlockAllWeapons();
}

void qn_DemolitionBombManager::ReleaseWeapons(bool takeFirst) {
  qn_GameManager* gm = qn_GameManager::Instance();
  if (GameObject* me = gm ? gm->LocalPlayer.get() : nullptr)
    if (auto* guns = me->GetComponentInChildren<qn_GunManager>()) guns->ReleaseWeapons(takeFirst);
}

void qn_DemolitionBombManager::PlantBomb() {
  // A second press during a hold must not start a second routine, since both would reach
  // OnLocalPlant and the handle would keep only the later one.
  if (plant_.running()) return;
  isPlating = true;
  plant_ = StartCoroutine("DoPlant", DoPlant());
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) {
    ui->SetBarFill(0.f);
    ui->ShowProgress(true);
    ui->ShowPlantGuide(false);
  }
  BlockWeapons();
}

Routine qn_DemolitionBombManager::DoPlant() {
  const qn_Demolition* mode = qn_Demolition::Instance();
  const float duration = Seconds(mode ? mode->plantDuration : 5);
  float p = 0.f;
  while (true) {
    co_await NextFrame{};
    // Held through the whole duration: the first frame that finds it full plants.
    if (p >= 1.f) break;
    // Progress is a share of the duration: at 5 s, a frame of 0.1 s adds 0.02, so the bar fills
    // after about 50 frames. The bar is capped because the last step can overshoot 1.
    p += Time::deltaTime() / duration;
    if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->SetBarFill(std::min(p, 1.f));
  }
  isPlating = false;
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) {
    ui->ShowProgress(false);
    ui->ShowPlantGuide(false);
  }
  if (qn_DemolitionBomb* bomb = Bomb.get()) bomb->OnLocalPlant();
}

void qn_DemolitionBombManager::CancelPlant(bool byDeath) {
  // Read before the handle is cleared, because the weapons are released only if a hold was really
  // interrupted.
  const bool wasPlanting = plant_.running();
  if (wasPlanting) StopCoroutine(plant_);
  plant_ = {};
  isPlating = false;
  qn_DemolitionUI* ui = qn_DemolitionUI::Instance();
  if (ui) ui->ShowProgress(false);
  // After a death the weapons stay blocked and no guide returns; only the hold and its progress
  // bar are ended.
  if (byDeath) return;
  if (wasPlanting) ReleaseWeapons(true);
  // The guide comes back for a carrier that still stands in a zone.
  const qn_DemolitionBomb* bomb = Bomb.get();
  if (ui) ui->ShowPlantGuide(canLocalPlant() && bomb && bomb->isAvailableToPlant());
}

void qn_DemolitionBombManager::DefuseBomb() {
  // One defusing at a time, for the same reason as in PlantBomb.
  if (defuse_.running()) return;
  defuse_ = StartCoroutine("DoDefuse", DoDefuse());
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) {
    ui->SetBarFill(1.f);
    ui->ShowProgress(true);
    ui->ShowDefuseGuide(false);
  }
  BlockWeapons();
}

Routine qn_DemolitionBombManager::DoDefuse() {
  const qn_Demolition* mode = qn_Demolition::Instance();
  const float duration = Seconds(mode ? mode->defuseDuration : 5);
  float p = 0.f;
  while (true) {
    co_await NextFrame{};
    if (p >= 1.f) break;
    p += Time::deltaTime() / duration;
    // The bar runs backwards from the full state set in DefuseBomb: progress 0.3 shows 0.7.
    if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->SetBarFill(std::max(0.f, 1.f - p));
  }
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) {
    ui->ShowProgress(false);
    ui->ShowPlantGuide(false);
    ui->ShowDefuseGuide(false);
  }
  if (qn_DemolitionBomb* bomb = Bomb.get()) bomb->OnLocalDefuse();
}

// Mirrors CancelPlant: the guide is hidden first, and comes back only for a living player who
// still has the planted bomb in sight.
void qn_DemolitionBombManager::CancelDefuse(bool byDeath) {
  const bool wasDefusing = defuse_.running();
  if (wasDefusing) StopCoroutine(defuse_);
  defuse_ = {};
  qn_DemolitionUI* ui = qn_DemolitionUI::Instance();
  if (ui) {
    ui->ShowProgress(false);
    ui->ShowDefuseGuide(false);
  }
  if (byDeath) return;
  if (wasDefusing) ReleaseWeapons(true);
  const qn_Demolition* mode = qn_Demolition::Instance();
  const qn_DemolitionBomb* bomb = Bomb.get();
  if (ui) ui->ShowDefuseGuide(mode && mode->bombInSight && bomb && bomb->isAvailableToDefuse());
}

// --- the countdown and the explosion ------------------------------------------------------

void qn_DemolitionBombManager::StartDetonationCountDown(bool start) {
  // A restart replaces the running countdown; two side by side would each set off the blasts and
  // send a winner.
  if (countdown_.running()) StopCoroutine(countdown_);
  countdown_ = {};
  if (start) countdown_ = StartCoroutine("DoDetonationCountDown", DoDetonationCountDown());
}

// Time left is recomputed from the shared clock each frame instead of summed from frame times, so
// slow frames cause no drift. Planted at 100 with 30 s to run, a clock of 112 leaves 18 s. A
// member that starts this late therefore joins at the right point.
Routine qn_DemolitionBombManager::DoDetonationCountDown() {
  const qn_Demolition* mode = qn_Demolition::Instance();
  const float total = static_cast<float>(mode ? mode->DetonationTime : 30);
  while (true) {
    const qn_DemolitionBomb* bomb = Bomb.get();
    // Every member counts from the shared planting time: all reach 0 together.
    detonationTime = (bomb ? bomb->plantedTime : 0.f) - static_cast<float>(MatchNet::ServerTime()) + total;
    if (detonationTime <= 0.f) break;
    co_await NextFrame{};
  }
  detonationTime = 0.f;
  qn_DemolitionBomb* bomb = Bomb.get();
  if (bomb)
    if (GameObject* fx = bomb->bombEffects.get()) fx->SetActive(false);
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->ShowPlanted(false);
  // The blasts run as their own routine, so the wait below counts from the first blast and not
  // from the last. The position is taken now, and later movement of the bomb doesn't shift them.
  StartCoroutine("Explosion", Explosion(bomb ? bomb->transform().position() : Vector3(0.f)));
  co_await WaitForSeconds{kRoundEndAfterBlast};
  if (qn_Demolition* m = qn_Demolition::Instance()) m->SendRoundWinner(m->terroristsTeam);
}

// Blasts come at 0, 0.5 and 1 s, each at a random point within 5 m of the given position. Each
// object is removed 3 s after it was made, the last one about 4 s after the start.
Routine qn_DemolitionBombManager::Explosion(Vector3 at) {
  for (int i = 0; i < 3; ++i) {
    if (!ExplosionPrefab.empty())
      if (GameObject* blast = Instantiate(ExplosionPrefab, at + Random::insideUnitSphere() * kExplosionSpread, Quat::identity))
        Destroy(blast, kBlastLife);
    co_await WaitForSeconds{kExplosionEvery};
  }
}

void qn_DemolitionBombManager::StopAll() {
  // Also ends Explosion, which has no handle of its own. The handles are then cleared so that
  // isPlanting and isDefusing report false.
  StopAllCoroutines();
  plant_ = defuse_ = countdown_ = {};
  CancelInvoke();
  if (qn_DemolitionBomb* bomb = Bomb.get())
    if (GameObject* fx = bomb->bombEffects.get()) fx->SetActive(false);
  isPlating = false;
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) {
    ui->ShowProgress(false);
    ui->ShowDefuseGuide(false);
    ui->ShowPlantGuide(false);
  }
  // Unlike the cancel methods, this releases the weapons whether or not a hold was running.
  ReleaseWeapons(true);
}

// --- dropping ---------------------------------------------------------------------------

void qn_DemolitionBombManager::OnLocalDeath() {
  // Both the recorded carrier and the bomb's own status must agree, so a death after planting or
  // dropping sends nothing.
  if (!isLocalPlayerTheCarrier()) return;
  qn_DemolitionBomb* bomb = Bomb.get();
  if (!bomb || bomb->bombStatus != BombStatus::Carried) return;
  qn_GameManager* gm = qn_GameManager::Instance();
  GameObject* me = gm ? gm->LocalPlayer.get() : nullptr;
  // Without a surface within 5 m below, the bomb is dropped at this position, unrotated. With one,
  // it takes the hit point and the surface's tilt.
  Vector3 position = me ? me->transform().position() : bomb->transform().position();
  Quaternion rotation = Quat::identity;
  RaycastHit hit;
  if (Physics::Raycast(position, Vec3::down, hit, kDropRay, bomb->layerMask, QueryTriggerInteraction::Ignore)) {
    const BombPlacement at = PlaceOnHit(hit);
    position = at.position;
    rotation = at.rotation;
  }
  // Only announces the drop; the status isn't changed here but by the bomb when the event is
  // handled.
  qn_Demolition::SendEvent(PropertiesKeys::DMBombEvent,
                           NetTable{{"type", ToInt(BombStatus::Droped)}, {"position", position}, {"rotation", rotation}});
  CancelPlant(true);
  CancelDefuse(true);
}

}  // namespace Kelt

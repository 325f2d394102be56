/*
 * Runs the local planting as a coroutine steered by the F key. Zone and death events set isInZone,
 * Update starts or stops the coroutine while that holds, and the coroutine sets isPlanted when it
 * reaches the end, after which Update ignores the key.
 */
#include "modes/qn_BombDetonator.h"

#include "core/event.h"
#include "core/event_handler.h"
#include "hud/qn_DemolitionUI.h"
#include "modes/qn_Demolition.h"
#include "platform/engine/input.h"
#include "platform/engine/presentation.h"
#include "platform/engine/time.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_BombDetonator);

void qn_BombDetonator::Start() {
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->SetBarFill(0.f);
}

void qn_BombDetonator::OnEnable() {
  qn_Demolition::EnterInZone().Add<&qn_BombDetonator::OnEnterInZone>(this);
  qn_EventHandler::onLocalPlayerDeath().Add<&qn_BombDetonator::OnLocalDeath>(this);
  listening_ = true;
}

void qn_BombDetonator::OnDisable() {
  // Keeps the removals paired with the additions made in OnEnable.
  if (!listening_) return;
  qn_Demolition::EnterInZone().Remove<&qn_BombDetonator::OnEnterInZone>(this);
  qn_EventHandler::onLocalPlayerDeath().Remove<&qn_BombDetonator::OnLocalDeath>(this);
  listening_ = false;
}

// Also called with false on the local player's death, which hides the same displays as walking
// out.
void qn_BombDetonator::OnEnterInZone(bool enter) {
  isInZone = enter;
  qn_DemolitionUI* ui = qn_DemolitionUI::Instance();
  if (ui) ui->SetValue("detonatorInZone", enter ? "shown" : "hidden");
  if (!enter && ui) ui->ShowProgress(false);
}

void qn_BombDetonator::Update() {
  if (!isInZone || isPlanted) return;
  qn_DemolitionUI* ui = qn_DemolitionUI::Instance();
  if (Input::GetKeyDown(KeyCode::F)) {
    planting_ = StartCoroutine("DoPlanting", DoPlanting());
  } else if (Input::GetKeyUp(KeyCode::F)) {
    // Progress lives inside the coroutine, so stopping it discards the time held and the next
    // press starts from zero.
    if (planting_.running()) StopCoroutine(planting_);
    planting_ = {};
    if (ui) {
      ui->ShowProgress(false);
      ui->SetValue("detonatorInZone", "shown");
      ui->SetBarFill(0.f);
    }
  }
}

Routine qn_BombDetonator::DoPlanting() {
  if (auto* hand = GetComponentInChildren<Animation>(); hand && !PlantingAnimation.empty()) {
    hand->Rewind(PlantingAnimation);
    hand->Play(PlantingAnimation);
  }
  qn_DemolitionUI* ui = qn_DemolitionUI::Instance();
  if (ui) {
    ui->SetValue("detonatorInZone", "hidden");
    ui->ShowProgress(true);
  }
  // The lower bound prevents a division by zero. With 7 seconds, a frame of 0.07 seconds adds 0.01
  // to the progress.
  const float duration = std::max(0.01f, PlantTime);
  float p = 0.f;
  while (p < 1.f) {
    co_await NextFrame{};
    p += Time::deltaTime() / duration;
    // The screen is looked up again after each wait because it may have gone in between; planting
    // continues without it.
    if ((ui = qn_DemolitionUI::Instance())) ui->SetBarFill(std::min(p, 1.f));
  }
  if ((ui = qn_DemolitionUI::Instance())) ui->ShowProgress(false);
  isPlanted = true;
}

}  // namespace Kelt

/*
 * Runs a one-second timer while a living player is inside, shows the remaining time and asks for
 * the local character's suicide at zero. mOn says that a count is running and tracked_ whose it
 * is. Entering sets both; death, leaving, a granted suicide and disabling all go through Stop,
 * which resets them and hides the warning.
 */
#include "player/qn_DeathZone.h"

#include "core/text_format.h"
#include "hud/qn_HealthHud.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "player/qn_PlayerHealthManager.h"
#include "platform/engine/log.h"
#include "platform/physics/physics.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DeathZone);

void qn_DeathZone::Awake() {
  CountDown = TimeToDeath;
  Collider* c = GetComponent<Collider>();
  if (!c) {
    Debug::LogError("This Go " + gameObject().name() + " need have a collider");
    // Without a collider no trigger event can arrive, so the component removes itself.
    Destroy(this);
    return;
  }
  c->SetTrigger(true);
}

std::string qn_DeathZone::WarningText() const {
  return CustomMessage + Text::Format("<color=red><size=25>{0:00}</size>s</color>", CountDown);
}

void qn_DeathZone::Show() {
  if (qn_HealthHud* hud = qn_HealthHud::Instance()) hud->ShowKillZone(true, WarningText());
}

void qn_DeathZone::OnTriggerEnter(Collider& other) {
  // While a count is running, further entries are ignored and do not restart it.
  if (mOn || !other.CompareTag("Player")) return;
  auto* health = other.transform().root().gameObject().GetComponent<qn_PlayerHealthManager>();
  if (!health || health->health <= 0.f || health->dead) return;
  tracked_ = health;
  mOn = true;
  CountDown = TimeToDeath;
  Show();
  InvokeRepeating("Tick", 1.f, 1.f, [this] { Tick(); });
}

void qn_DeathZone::Tick() {
  qn_PlayerHealthManager* health = tracked_.get();
  // The count belongs to one character: it ends when that one dies or goes.
  if (!health || health->dead) {
    Stop();
    return;
  }
  // With TimeToDeath 5 the ticks show 4, 3, 2, 1 and 0, and the suicide is first tried five
  // seconds after entry. Stopping at 0 keeps the display from going negative during retries.
  if (CountDown > 0) --CountDown;
  Show();
  if (CountDown >= 1) return;
  // The local character is looked up anew at each attempt; an ID of 0 or less means there is none.
  const int id = qn_GameManager::LocalPlayerViewID();
  NetworkView* v = id > 0 ? MatchNet::Client().FindView(id) : nullptr;
  auto* local = v ? v->gameObject().GetComponent<qn_PlayerHealthManager>() : nullptr;
  if (local && local->Suicide()) {
    Stop();
    return;
  }
  // Refused (spawn protection): tried again next second while inside.
}

void qn_DeathZone::Stop() {
  CancelInvoke("Tick");
  CountDown = TimeToDeath;
  mOn = false;
  tracked_.reset();
  if (qn_HealthHud* hud = qn_HealthHud::Instance()) hud->ShowKillZone(false, "");
}

void qn_DeathZone::OnTriggerExit(Collider& other) {
  if (!mOn || !other.CompareTag("Player")) return;
  Stop();
}

void qn_DeathZone::OnDisable() {
  if (mOn) Stop();
}

}  // namespace Kelt

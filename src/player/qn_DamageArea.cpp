/*
 * Applies an area's damage through trigger events. A player's character takes either one direct
 * hit or a repeating damage started on its health component, and a bot gets the repeating kind
 * through its root object. Victims of repeating damage are remembered in two lists, so that
 * disabling the area can cancel what it started. SetInfo marks the area as player-caused and
 * stores the record that later hits copy, so it has to come before the first contact.
 */
#include "player/qn_DamageArea.h"

#include "core/game_data.h"
#include "match/match_net.h"
#include "player/qn_PlayerHealthManager.h"
#include "platform/physics/physics.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DamageArea);

// The -1 means no weapon is known for the thrower.
void qn_DamageArea::SetInfo(const std::string& from, bool network) { SetInfo(from, network, std::nullopt, -1); }

void qn_DamageArea::SetInfo(const std::string& from, bool network, const std::optional<KeltPlayer>& thrower,
                            int gunID) {
  isNetwork = network;
  isPlayerCaused = true;
  DamageData d;
  d.Actor = MatchNet::Client().localActorNumber();
  // A burn: the victim's own machine reports it, in the thrower's name.
  d.Cause = DamageCause::Fire;
  d.From = from;
  d.KeltActor = thrower;
  cacheInformation = d;
  throwerGunID_ = gunID;
}

void qn_DamageArea::Start() {
  if (LifeTime > 0.f) Destroy(&gameObject(), LifeTime);
}

DamageData qn_DamageArea::Prepared() {
  // Works on a copy, so the stored record stays as SetInfo left it. Direction carries the area's
  // world position, not a unit vector.
  DamageData d = cacheInformation.value_or(DamageData{});
  d.Direction = transform().position();
  const int molotov = qn_GameData::Instance().GetWeaponID("Molotov");
  // The weapon looked up by name wins when its ID is above 0; next comes the thrower's own, and
  // with neither GunID keeps its default.
  if (molotov > 0) d.GunID = molotov;
  else if (throwerGunID_ >= 0) d.GunID = throwerGunID_;
  return d;
}

void qn_DamageArea::OnTriggerEnter(Collider& other) {
  // An interval of zero or less falls back to one second.
  const float each = Interval > 0.f ? Interval : 1.f;
  if (other.CompareTag("Player")) {
    auto* health = other.gameObject().GetComponent<qn_PlayerHealthManager>();
    if (!health) return;
    if (m_Type == AreaType::OneTime) {
      DamageData d;
      d.Damage = Damage;
      d.Cause = DamageCause::Fire;
      d.Direction = transform().position();
      if (cacheInformation) {
        d.From = cacheInformation->From;
        d.KeltActor = cacheInformation->KeltActor;
      }
      health->GetDamage(d);
      // A single hit leaves nothing to cancel, so the character is not added to AllHitted.
      return;
    }
    if (isPlayerCaused) {
      DamageData d = Prepared();
      health->DoRepetingDamage(Damage, each, &d);
    } else {
      health->DoRepetingDamage(Damage, each, nullptr);
    }
    AllHitted.emplace_back(health);
    return;
  }
  if (other.CompareTag("AI")) {
    // Copies marked isNetwork leave bots alone, so where an area exists in several copies those do
    // not start a burn of their own.
    if (!isPlayerCaused || isNetwork) return;
    Transform& root = other.transform().root();
    auto* bot = root.gameObject().GetComponent<IRepeatingDamageable>();
    auto* botComponent = dynamic_cast<Component*>(bot);
    if (!bot || !botComponent) return;
    // Several colliders under one root can each raise this event; a bot already listed is not
    // started again.
    if (std::any_of(AIHitted.begin(), AIHitted.end(), [&](const Ref<Component>& r) { return r.get() == botComponent; }))
      return;
    DamageData d = Prepared();
    bot->DoRepetingDamage(Damage, each, &d);
    AIHitted.emplace_back(botComponent);
  }
}

void qn_DamageArea::OnTriggerExit(Collider& other) {
  if (other.CompareTag("Player")) {
    if (m_Type != AreaType::Repeting) return;
    auto* health = other.gameObject().GetComponent<qn_PlayerHealthManager>();
    if (!health) return;
    health->CancelRepetingDamage();
    // References to characters that are gone are dropped in the same pass.
    std::erase_if(AllHitted, [&](const Ref<qn_PlayerHealthManager>& r) { return !r || r.get() == health; });
    return;
  }
  if (other.CompareTag("AI") && !isNetwork) {
    auto* bot = other.transform().root().gameObject().GetComponent<IRepeatingDamageable>();
    auto* botComponent = dynamic_cast<Component*>(bot);
    if (!bot) return;
    std::erase_if(AIHitted, [&](const Ref<Component>& r) { return !r || r.get() == botComponent; });
    if (m_Type == AreaType::Repeting) bot->CancelRepetingDamage();
  }
}

void qn_DamageArea::OnDisable() {
  // The record goes with the disabling, so an area that is enabled again needs another SetInfo to
  // credit its thrower.
  cacheInformation.reset();
  for (auto& r : AllHitted)
    if (qn_PlayerHealthManager* h = r.get()) h->CancelRepetingDamage();
  AllHitted.clear();
  // Bots stop burning with the area too.
  for (auto& r : AIHitted)
    if (auto* bot = dynamic_cast<IRepeatingDamageable*>(r.get())) bot->CancelRepetingDamage();
  AIHitted.clear();
}

}  // namespace Kelt

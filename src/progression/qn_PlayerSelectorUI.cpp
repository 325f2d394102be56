/*
 * Fills and animates one operator card of the in-match selector. Set copies the operator, works
 * out the bars from its character template and asks for the lock. Select starts a flight that
 * can't be repeated, clearing the other cards first; Fly moves the card to the selector's centre
 * point, pauses, and only then reports the choice and destroys the card. The selector may vanish
 * meanwhile, so it is fetched anew after each wait.
 */
#include "progression/qn_PlayerSelectorUI.h"

#include "core/text_format.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"
#include "player/qn_FirstPersonController.h"
#include "player/qn_PlayerHealthManager.h"
#include "progression/qn_PlayerSelector.h"
#include "progression/qn_PlayerSelectorOwnership.h"

#include <algorithm>

namespace Kelt::PlayerSelector {

KELT_REGISTER_COMPONENT(qn_PlayerSelectorUI);

namespace {

// A number field of the template's first component of that type, or `fallback`.
float TemplateNumber(const Json& object, std::string_view type, std::string_view field, float fallback) {
  const auto components = object.find("components");
  if (components == object.end() || !components->is_array()) return fallback;
  for (const Json& c : *components) {
    // Only the first component of the type counts: if it lacks the field, the fallback is used
    // even when a later one has it.
    if (!c.is_object() || c.value("type", std::string()) != type) continue;
    const auto v = c.find(field);
    return v != c.end() && v->is_number() ? v->get<float>() : fallback;
  }
  return fallback;
}

}  // namespace

void qn_PlayerSelectorUI::ReadBars(const std::string& prefab) {
  const Json* t = prefab.empty() ? nullptr : FindTemplate(prefab);
  // With no template the bars keep the values they had, 0 on a new card.
  if (!t) return;
  // The template's own values, or the components' defaults where it sets none.
  const qn_PlayerHealthManager health;
  // Built only to read the default values the class gives its fields.
  const qn_FirstPersonController motion;
  // Health 100 over 125 fills 0.8 of the bar; values above 125 stay at a full bar.
  HealthText = std::clamp(TemplateNumber(*t, "qn_PlayerHealthManager", "health", health.health) / kFullHealth, 0.f, 1.f);
  RegenerationText = std::clamp(
      TemplateNumber(*t, "qn_PlayerHealthManager", "RegenerationSpeed", health.RegenerationSpeed) / kFullRegeneration,
      0.f, 1.f);
  SpeedText = std::clamp(TemplateNumber(*t, "qn_FirstPersonController", "WalkSpeed", motion.WalkSpeed) / kFullSpeed, 0.f,
                         1.f);
  // The volume has no divisor: it is taken as a fill directly and only clamped.
  NoiseText = std::clamp(TemplateNumber(*t, "qn_FirstPersonController", "FootStepVolume", motion.FootStepVolume), 0.f,
                         1.f);
}

void qn_PlayerSelectorUI::Set(const qn_PlayerSelectorInfo& operatorInfo, qn_PlayerSelector& selector) {
  // A copy, so the card's data does not change when the shared entry is rewritten.
  info = operatorInfo;
  selector_ = &selector;
  SetText("PlayerPreview", info.Preview);
  SetText("PlayerNameText", Text::Format("<b>NAME:</b> {0}", Text::ToUpper(info.Name)));
  ReadBars(info.Prefab);
  isLocked = IsOperatorLocked(info);
  SetShown("LockedUI", isLocked);
}

void qn_PlayerSelectorUI::Select() {
  qn_PlayerSelector* selector = selector_.get();
  if (flying_ || isLocked || !selector) return;
  // Set before anything else and not cleared again, so a second click can't start another flight.
  flying_ = true;
  // The layout goes off before the other cards are removed, so it can't shift this card from its
  // starting point.
  selector->SetListLayout(false);  // the card moves freely now
  selector->DeleteAllBut(gameObject());
  if (Animator* animator = GetComponent<Animator>()) animator->SetTrigger("play");
  StartCoroutine("Fly", Fly());
}

Routine qn_PlayerSelectorUI::Fly() {
  const Vector3 start = transform().position();
  // Progress grows by elapsed seconds, so the flight lasts one second at any frame rate.
  for (float d = 0.f; d < 1.f;) {
    co_await NextFrame{};
    d = std::min(1.f, d + Time::deltaTime());
    qn_PlayerSelector* selector = selector_.get();
    if (!selector) co_return;
    // The rise is part of the target, so Lerp scales it too. With the default curve, at d = 0.5
    // the target is 275 above the centre and the card 137.5 above the straight path; at d = 1 the
    // rise is 0 and it lands on the centre.
    const Vector3 target = selector->CenterReference + Vector3{0.f, VerticalCurve.Evaluate(d) * kFlightRise, 0.f};
    transform().SetPosition(Vec3::Lerp(start, target, d));
  }
  co_await WaitForSeconds{1.f};
  // The choice must be handed over before Destroy, because info belongs to this card.
  if (qn_PlayerSelector* selector = selector_.get()) selector->SelectPlayer(info);
  Destroy(&gameObject());
}

}  // namespace Kelt::PlayerSelector

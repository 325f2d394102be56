/*
 * Takes kill announcements one at a time from the streak manager's queue and puts them on the HUD.
 * Show() presents the next one and restarts the Display coroutine, which holds the panel, takes it
 * away and then pulls further entries until the queue is empty. showing_ marks the panel as busy,
 * and PresentNext sets headShotMarker_ before Display publishes it.
 */
#include "killstreak/qn_KillNotifier.h"

#include "core/text_format.h"
#include "killstreak/qn_KillNotifierData.h"
#include "killstreak/qn_KillStreakManager.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_KillNotifier);

qn_KillNotifier* qn_KillNotifier::Instance() { return FindInstance<qn_KillNotifier>(); }

std::string qn_KillNotifier::TextOf(const KillStreakInfo& entry, KillNotifierTextType type) {
  if (type == KillNotifierTextType::KillCount)
    return Text::ToUpper(Text::Format("{0} Kill", qn_KillNotifierUtils::AddOrdinal(entry.killID)));
  return Text::ToUpper(entry.KillName);
}

void qn_KillNotifier::Show() {
  if (showing_ && !qn_KillNotifierData::Instance().OverrideOnNewStreak) return;
  // With nothing queued the panel is free again, so the next kill shows at once.
  if (!PresentNext()) return;
  StopCoroutine("Display");
  StartCoroutine("Display", Display());
}

// The text and kill number come from the queued entry; only the icon and sound can be swapped for
// the head shot ones. When they are swapped the separate marker stays off, so a head shot is
// signalled one way, not both.
bool qn_KillNotifier::PresentNext() {
  qn_KillStreakManager* manager = qn_KillStreakManager::Instance();
  std::optional<KillStreakInfo> next = manager ? manager->GetQueueNotifier() : std::nullopt;
  if (!next) {
    showing_ = false;
    return false;
  }
  showing_ = true;
  const qn_KillNotifierData& data = qn_KillNotifierData::Instance();
  AudioSource* audio = GetComponent<AudioSource>();
  // Cuts off the previous announcement's sound, so an overriding kill does not play over it.
  if (audio) audio->Stop();
  const bool headShot = next->info.byHeadShot;
  const bool headShotLook = headShot && data.prioretizeHeadShotNotification;
  const KillStreakInfo& look = headShotLook ? data.headShotInfo : *next;
  const std::string text = TextOf(*next, data.killNotifierTextType);
  SetValue("text", text);
  SetValue("icon", look.KillIcon);
  Record("ShowKill", text, look.KillIcon, next->killID);
  if (audio && !look.KillClip.empty()) audio->PlayOneShot(look.KillClip);
  headShotMarker_ = headShot && !headShotLook;
  return true;
}

Routine qn_KillNotifier::Display() {
  do {
    SetOpacity(1.f);
    Show(true);
    SetValue("headShotMarker", headShotMarker_ ? "shown" : "hidden");
    co_await WaitForSeconds{qn_KillNotifierData::Instance().TimeToShow};
    if (hideAnimationLength > 0.f) {
      Record("PlayHide");
      co_await WaitForSeconds{hideAnimationLength};
    } else {
      // Starting at 1 and losing 3 per second, the fade takes about a third of a second;
      // SetOpacity clamps at 0, which ends the loop.
      while (opacity_ > 0.f) {
        SetOpacity(opacity_ - Time::deltaTime() * kFadePerSecond);
        co_await NextFrame{};
      }
    }
    showing_ = false;
  } while (PresentNext());
  Show(false);
}

// The manager's queue is left alone, so a later Show() continues with whatever is still waiting
// there.
void qn_KillNotifier::Hide() {
  StopCoroutine("Display");
  SetOpacity(0.f);
  Show(false);
  SetValue("headShotMarker", "hidden");
  showing_ = false;
}

void qn_KillNotifier::SetOpacity(float value) {
  opacity_ = value < 0.f ? 0.f : value;
  SetValue("opacity", Text::FormatValue(opacity_, "F2"));
}

}  // namespace Kelt

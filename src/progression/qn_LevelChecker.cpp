/*
 * Announces a level gained during a match. OnEnable takes the saved level as the baseline; each
 * local kill compares the runtime level with it, and a rise shows the notice and starts a timed
 * chain, first Hide and then Disable.
 */
#include "progression/qn_LevelChecker.h"

#include "core/event_handler.h"
#include "platform/engine/presentation.h"
#include "progression/qn_LevelManager.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_LevelChecker);

void qn_LevelChecker::OnEnable() {
  qn_EventHandler::onLocalKill().Add<&qn_LevelChecker::OnLocalKill>(this);
  actualLevel = qn_LevelManager::Instance().GetLevelID();
  Show(false);
}

void qn_LevelChecker::OnDisable() { qn_EventHandler::onLocalKill().Remove<&qn_LevelChecker::OnLocalKill>(this); }

void qn_LevelChecker::Check() {
  const int level = qn_LevelManager::Instance().GetRuntimeLevelID();
  if (level <= actualLevel) return;
  // A Hide or Disable still pending from an earlier notice would cut the new one short.
  CancelInvoke();
  const std::string text = std::to_string(level);
  SetValue("levelText", text);
  Show(true);
  PlayState("show");
  Record("ShowLevel", text);
  actualLevel = level;
  // With the default times Hide runs after 0.5 + 5 = 5.5 seconds, and Disable 0.5 seconds after
  // that.
  Invoke(kHide, showClipLength + showTime, [this] { Hide(); });
  if (!newLevelSound.empty())
    if (AudioSource* audio = GetComponent<AudioSource>()) audio->PlayOneShot(newLevelSound);
}

void qn_LevelChecker::Hide() {
  PlayState("hide");
  Invoke(kDisable, showClipLength, [this] { Disable(); });
}

void qn_LevelChecker::Disable() { Show(false); }

void qn_LevelChecker::PlayState(std::string_view state) {
  if (Animator* animator = GetComponent<Animator>()) animator->Play(state, 0, 0.f);
}

}  // namespace Kelt
